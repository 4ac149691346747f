#include "session/request_url.h"

#include "base/url_parser.h"

namespace session {

std::optional<std::string> join_url(std::string_view base, std::string_view path) {
  std::string text(base);
  text += path;
  auto url = base::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  // Credentials in the address would go to whoever answers it.
  if (!url->host || url->host->empty() || url->has_credentials) return std::nullopt;
  // Outside a fragment "#" is always percent-encoded, so the first one starts it.
  std::string href = std::move(url->href);
  if (size_t hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  return href;
}

}  // namespace session
