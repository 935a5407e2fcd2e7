#pragma once

#include <charconv>
#include <string>

// The shortest text that reads back as `value` ("0.1", "2.5e-300", "nan"), for error messages.
inline std::string number_text(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return {text, end};
}
