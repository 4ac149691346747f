/*
 * Hands a ready answer to the client as one posted task owning callback and value.
 */
#include "session/answer.h"

namespace session {

void settle(const platform::HttpClient& client, Answer done, base::Json value) {
  client.post(
      [done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
}

}  // namespace session
