// Text, number and file helpers shared by the shell, the terminal link and the game.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

std::string IntText(int16_t n);
std::string WordText(uint16_t n);
std::string LongText(int32_t n);
std::string Pad2(int16_t n);
std::string Pad3(int16_t n);
std::string Pad4(int16_t n);
// Right-aligned in six columns; the comparisons are signed, so a negative number gets 5 spaces.
std::string Right6(int32_t n);
std::string PadRight(std::string_view s, size_t width);
std::string UpperText(std::string_view s);

// Opens read-only with deny-none sharing; any error gives false and is not reported.
bool FileExists(std::string_view name);
// At most the first 67 characters of `path`, with "." appended, asked for its attributes.
bool DirExists(std::string_view path);

// The number in a text, read the way arguments and drop-file lines are: leading blanks skipped,
// then an optional sign and digits and nothing after them; anything else gives 0, and so does a
// number outside the range of the value it is read into.
int32_t DecimalValue(std::string_view text);
int16_t DecimalValue16(std::string_view text);

}  // namespace door
