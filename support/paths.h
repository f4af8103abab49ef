// File-name and path helpers on DOS names. Results are cut to 255 characters, the capacity of the
// counted strings they travel in. NUL counts as a separator, as ':' and '\' do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

inline constexpr size_t kMaxText = 255;

std::string UpperCased(std::string_view s);
// s unchanged when it is empty or ends in ':' or '\'; else s + '\'.
std::string WithDirSeparator(std::string_view s);
// The folder of a path: C:\DOOR\X gives C:\DOOR, C:\X gives C:\, A:X gives A:.
std::string DirectoryPart(std::string_view s);
// The characters after the last ':' or '\', at most 64.
std::string FileNamePart(std::string_view s);
// Position (1-based) of the last '.' in `point`, 0 when none; true when there is one and no '\'
// follows it.
[[nodiscard]] bool ExtensionPresent(std::string_view s, size_t& point);
// s when it has an extension, empty when s is empty, else s + '.' + extension (cut to 4).
std::string WithDefaultExtension(std::string_view s, std::string_view extension);

}  // namespace support
