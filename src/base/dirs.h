#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// HOME when set and not empty (used as it is, even when relative), else the
// home directory of the real user's password entry when that is not empty.
std::optional<std::filesystem::path> home_dir();

// XDG_DATA_HOME when it is absolute, else HOME/.local/share; then `id`.
// Created with its parents on every call; nothing when that fails.
std::optional<std::filesystem::path> data_dir(std::string_view id);

// XDG_CONFIG_HOME when it is absolute, else HOME/.config; then `id`.
// Created with its parents on every call; nothing when that fails.
std::optional<std::filesystem::path> config_dir(std::string_view id);

}  // namespace base
