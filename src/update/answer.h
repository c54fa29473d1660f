#pragma once
// Decoding of the update service's JSON answers (internal to src/update).

#include <nlohmann/json.hpp>

#include <string>

namespace marbek::update {

// The answer as a JSON object; throws Error with the decoder's text.
nlohmann::json DecodeAnswer(const std::string& body);

// The text under `key`; a missing key or null reads as empty text.
std::string TextField(const nlohmann::json& answer, const char* key);

}  // namespace marbek::update
