#pragma once
// Colour themes in the device vault: one wqz file per theme under a key built from its name, and
// an index record listing the stored names in the order they were first saved.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sabo/flat_storage.hpp"
#include "tarnic-engine/theme.hpp"
#include "wqz/types/wqz_type.hpp"

namespace tarnic_store::themes {

using tarnic_engine::theme::Rgba;
using tarnic_engine::theme::Theme;

// The record's bytes; nothing when the file cannot be built.
std::optional<wqz::Bytes> encode(const Theme& theme);
// Nothing when the bytes are no wqz file or a required field is missing or malformed; optional
// fields take their defaults.
std::optional<Theme> decode(std::span<const std::uint8_t> bytes);

// Value readers: the elements of a byte vector or tensor, of a float vector or tensor (64-bit
// elements narrowed), a colour of 3 bytes (given alpha) or 4, and a table of n colours.
std::optional<std::vector<std::uint8_t>> bytes_of(const wqz::WqzType& value);
std::optional<std::vector<float>> floats_of(const wqz::WqzType& value);
std::optional<Rgba> rgba(const wqz::WqzType& value, std::uint8_t alpha);
std::optional<std::vector<Rgba>> table(const wqz::WqzType& value, std::size_t n);
wqz::WqzType rgb_t(const Rgba& colour);

std::string index_key();
std::string theme_key(const std::string& name);

// None of these reports a failure: a store error counts as an absent record, and a write that
// fails is dropped (the themes built into the program are always there to fall back on).
std::vector<std::string> names(sabo::FlatStorage& store);
void write_index(sabo::FlatStorage& store, const std::vector<std::string>& list);
std::optional<Theme> load(sabo::FlatStorage& store, const std::string& name);
void save(sabo::FlatStorage& store, const Theme& theme);
void delete_theme(sabo::FlatStorage& store, const std::string& name);
// Brings the built-in themes up to date (missing or older and unedited ones are written again),
// then returns every listed theme in index order.
std::vector<Theme> load_all(sabo::FlatStorage& store);

}  // namespace tarnic_store::themes
