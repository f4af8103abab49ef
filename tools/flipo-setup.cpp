// flipo-setup: creates, lists and edits SETUP.DAT, the file of per-node records the door reads at
// start-up. Records go through the door's own encoder, so what this tool writes is byte for byte
// what the door decodes. Values the door cannot use are refused here, where the sysop can still
// fix them, rather than found out by a caller who gets local mode or a dead port.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/caller_info.h"
#include "door/node_setup.h"
#include "door/port.h"
#include "door/text.h"
#include "platform/dos/dos_files.h"
#include "tools/check_shared.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "flipo-setup";
constexpr size_t kRecordSize = door::kNodeSetupSize;
// Node numbers come from the door's command line as 16-bit signed values.
constexpr long kMaxNodes = 32767;
constexpr size_t kPathCapacity = 79;
// The door checks that a folder exists from its first 67 characters only (the DOS path limit), so
// a longer folder never passes the check.
constexpr size_t kMaxCheckedFolder = 67;
constexpr std::string_view kNotApplicable = "n/a";
constexpr std::string_view kDropFileName = "DOOR.SYS";

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // a value or a file the door could not use; nothing was written
constexpr int kExitUsage = 2;

constexpr const char* kHelp = R"(Usage: flipo-setup [--file PATH] COMMAND [ARGUMENTS]

Creates and edits SETUP.DAT, the node setup file of the FLIPO door. The door
reads record N for node N (FLIPO N). Without --file the tool works on
SETUP.DAT in the current directory, which must be the game directory.

Commands:
  init COUNT [--force]     Create SETUP.DAT with COUNT nodes, all with the
                           defaults below. Refuses to replace an existing
                           file unless --force is given.
  list                     Show every node's record, with any problem the
                           door would have with it.
  show NODE                Show one node's record.
  set NODE|all OPTIONS     Change the record of one node, or of every node.
                           In a path, %N stands for the node number.
  nodes COUNT [--force]    Add default records up to COUNT nodes, or remove
                           the last ones (--force: their settings are lost).
  check-shared FOLDER [--other FOLDER2] [--wait SECONDS]
                           Check that FOLDER, shared between machines, gives
                           the door the locks and updates it needs. Run it on
                           two machines at once, each on its own mount of the
                           folder (it waits --wait seconds, default 120, for
                           the other), or from one machine with two mounts of
                           the folder, the second given with --other.
  help                     This text.

Options of set:
  --drop PATH              Where the node's DOOR.SYS is: its folder
                           (C:\BBS\NODE1) or the file itself
                           (C:\BBS\NODE1\DOOR.SYS). n/a: the game directory.
                           Default n/a.
  --bulletin FOLDER        Where the door writes the score bulletin
                           VNSCORE.ANS. n/a: the game directory. Default n/a.
  --force-fossil yes|no    Use the FOSSIL interface even when no FOSSIL
                           driver answers. Default no.
  --custom-uart yes|no     Drive the UART at the base address and IRQ below
                           instead of the port's standard ones (only when no
                           FOSSIL driver is used). Default no.
  --base HEX               UART base address, hexadecimal (3E8, 2E8, ...).
  --irq N                  UART interrupt line, 0 to 15.
  --vector HEX             Interrupt vector. Set from the IRQ when not given
                           (IRQ 0-7: 8-F, IRQ 8-15: 70-77); the door always
                           uses the IRQ's own vector.

Paths are DOS paths as the door sees them; the drive letters map to host
folders through FLIPO_DRIVES (default C=/). Dots belong in the file name
only: the door reads a location with a dot in it as naming DOOR.SYS itself.

Examples:
  flipo-setup init 4
  flipo-setup set all --drop 'C:\BBS\NODE%N\DOOR.SYS' --bulletin 'C:\BBS\BULL'
  flipo-setup set 2 --custom-uart yes --base 2E8 --irq 5
  flipo-setup list
)";

// A value the door could not use, with what to do about it.
struct Refusal {
  std::string message;
};

[[noreturn]] void Refuse(std::string message) {
  throw Refusal{std::move(message)};
}

struct UsageError {
  std::string message;
};

[[noreturn]] void BadUsage(std::string message) {
  throw UsageError{std::move(message)};
}

std::string Upper(std::string_view text) {
  return door::UpperText(text);
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The vector the door gives an IRQ line, from its own table.
std::string VectorForIrq(int irq) {
  return door::VectorTextForIrq(irq);
}

// A path the door can use as given: printable, no wildcard or reserved character, within the
// field's capacity.
void CheckPathCharacters(std::string_view what, std::string_view path) {
  if (path.empty()) Refuse(std::string(what) + " is empty; give a path or n/a");
  if (path.size() > kPathCapacity)
    Refuse(std::string(what) + " is " + std::to_string(path.size()) +
           " characters long; the record holds " + std::to_string(kPathCapacity));
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) Refuse(std::string(what) + " holds a control character");
    if (std::string_view("*?\"<>|").find(c) != std::string_view::npos)
      Refuse(std::string(what) + " holds '" + std::string(1, c) +
             "', which no DOS path may contain");
  }
}

std::string WithNodeNumber(std::string_view text, int node) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
      out += std::to_string(node);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string NormaliseDropLocation(std::string_view location) {
  if (Upper(location) == "N/A") return std::string(kNotApplicable);
  CheckPathCharacters("the drop-file location", location);
  std::string text(location);
  if (text.find('.') != std::string::npos) {
    size_t cut = text.find_last_of("\\/");
    std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
    if (Upper(last) != kDropFileName) {
      std::string folder = text;
      while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
      Refuse("the door reads a drop-file location with a dot in it as naming the file, so " + text +
             " would make it look for DOOR.SYS in " +
             door::DropDirectory(text, "the game directory") + ". Name the file itself: " + folder +
             "\\DOOR.SYS");
    }
  }
  std::string folder = door::DropDirectory(text, "");
  if (folder.size() > kMaxCheckedFolder)
    Refuse("the drop-file folder " + folder + " is longer than the " +
           std::to_string(kMaxCheckedFolder) + " characters the door can check");
  return text;
}

// The folder as the bulletin writer forms it: one trailing backslash goes.
std::string BulletinFolder(std::string_view dir) {
  std::string folder(dir);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string NormaliseBulletinDir(std::string_view dir) {
  if (Upper(dir) == "N/A" || Upper(dir) == "N/A\\") return std::string(kNotApplicable);
  CheckPathCharacters("the bulletin directory", dir);
  std::string folder = BulletinFolder(dir);
  if (folder.size() > kMaxCheckedFolder)
    Refuse("the bulletin directory " + folder + " is longer than the " +
           std::to_string(kMaxCheckedFolder) + " characters the door can check");
  return std::string(dir);
}

bool ParseYesNo(std::string_view option, std::string_view value) {
  std::string v = Upper(value);
  if (v == "YES" || v == "Y" || v == "ON" || v == "1" || v == "TRUE") return true;
  if (v == "NO" || v == "N" || v == "OFF" || v == "0" || v == "FALSE") return false;
  BadUsage(std::string(option) + " takes yes or no, not '" + std::string(value) + "'");
}

// Hexadecimal text as the door needs it: upper-case digits, no prefix. Lower-case input is
// accepted and stored upper-cased, since the door would misread each lower-case letter.
uint32_t ParseHex(std::string_view what, std::string_view text, size_t max_digits,
                  std::string& stored) {
  std::string digits = Upper(text);
  if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'X') digits = digits.substr(2);
  if (!digits.empty() && digits.back() == 'H') digits.pop_back();
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos)
    Refuse(std::string(what) + " '" + std::string(text) + "' is not a hexadecimal number");
  if (digits.size() > max_digits)
    Refuse(std::string(what) + " " + std::string(text) + " is too large (at most " +
           std::string(max_digits, 'F') + ")");
  stored = digits;
  return static_cast<uint32_t>(door::HexValue(digits));
}

std::string ParseBase(std::string_view text) {
  std::string stored;
  uint32_t base = ParseHex("the UART base address", text, 4, stored);
  // A UART decodes eight consecutive I/O addresses from a base that is a multiple of 8; below
  // 100h lie the PC's own controllers.
  if (base < 0x100 || base % 8 != 0)
    Refuse("the UART base address " + stored +
           " is no UART's: a base is a multiple of 8 from 100 to FFF8 (3F8, 2F8, 3E8, 2E8, ...)");
  return stored;
}

int ParseIrq(std::string_view text) {
  std::string t(text);
  bool digits =
      !t.empty() && t.size() <= 2 && t.find_first_not_of("0123456789") == std::string::npos;
  int irq = digits ? std::stoi(t) : -1;
  if (irq < 0 || irq > 15) Refuse("the IRQ '" + t + "' is not a number from 0 to 15");
  return irq;
}

std::string ParseVector(std::string_view text) {
  std::string stored;
  ParseHex("the interrupt vector", text, 2, stored);
  return stored;
}

// Problems the door would have with a stored record (one made by hand, or by another tool).
std::vector<std::string> RecordProblems(const door::NodeSetup& setup) {
  std::vector<std::string> problems;
  auto check = [&problems](auto&& step) {
    try {
      step();
    } catch (const Refusal& refusal) {
      problems.push_back(refusal.message);
    }
  };
  // The door knows "n/a" in lower case only; any other spelling is taken for a path.
  auto check_path = [&check](std::string_view what, const std::string& stored, auto normalise) {
    check([&] {
      if (stored == kNotApplicable) return;
      if (normalise(stored) == kNotApplicable)
        Refuse("the door reads " + std::string(what) + " '" + stored +
               "' as a folder of that name; n/a must be written in lower case");
    });
  };
  check_path("the drop-file location", setup.drop_location, NormaliseDropLocation);
  check_path("the bulletin directory", setup.bulletin_dir, NormaliseBulletinDir);
  if (setup.custom_uart) {
    check([&] {
      if (setup.uart_base.empty()) Refuse("custom UART is on but no base address is set");
      std::string meant = ParseBase(setup.uart_base);
      auto read = static_cast<uint16_t>(door::HexValue(setup.uart_base));
      if (read != static_cast<uint16_t>(door::HexValue(meant)))
        Refuse("the door reads the base address " + setup.uart_base + " as " +
               std::to_string(read) + ", not " + meant +
               " hexadecimal (each lower-case letter or other character counts "
               "as -1); set it again with --base " +
               meant);
    });
    check([&] {
      if (setup.irq.empty()) Refuse("custom UART is on but no IRQ is set");
      int32_t read = door::DecimalValue(setup.irq);
      bool clean = setup.irq.find_first_not_of(" 0123456789") == std::string::npos &&
                   setup.irq.find_first_of("0123456789") != std::string::npos;
      if (!clean || read > 15)
        Refuse("the door reads the IRQ '" + setup.irq + "' as " + std::to_string(read) +
               "; set a line from 0 to 15 with --irq N");
    });
  }
  return problems;
}

std::string Describe(std::string_view path, std::string_view what_na) {
  if (path == kNotApplicable) return "n/a (" + std::string(what_na) + ")";
  return std::string(path);
}

void PrintRecord(std::ostream& out, int node, const door::NodeSetup& setup) {
  out << "Node " << node << "\n";
  out << "  drop file     : " << Describe(setup.drop_location, "the game directory");
  if (setup.drop_location != kNotApplicable) {
    std::string folder = door::DropDirectory(setup.drop_location, "the game directory");
    out << "  (DOOR.SYS read from " << folder << ")";
  }
  out << "\n";
  out << "  bulletin      : " << Describe(setup.bulletin_dir, "the game directory") << "\n";
  out << "  force FOSSIL  : " << (setup.force_fossil ? "yes" : "no") << "\n";
  out << "  custom UART   : " << (setup.custom_uart ? "yes" : "no");
  if (setup.custom_uart || !setup.uart_base.empty() || !setup.irq.empty()) {
    out << (setup.custom_uart ? ", " : " (stored: ") << "base "
        << (setup.uart_base.empty() ? "-" : setup.uart_base) << ", IRQ "
        << (setup.irq.empty() ? "-" : setup.irq) << ", vector "
        << (setup.vector.empty() ? "-" : setup.vector) << (setup.custom_uart ? "" : ")");
  }
  out << "\n";
  for (const std::string& problem : RecordProblems(setup)) out << "  PROBLEM: " << problem << "\n";
}

// The drop-file folder or bulletin folder, when it names a drive, should exist on this host; a
// folder that does not is worth a warning, not a refusal (the BBS may create it later).
void WarnIfMissing(std::string_view what, const std::string& folder) {
  if (folder.size() < 2 || folder[1] != ':') return;
  if (door::DirExists(folder)) return;
  std::string root = platform::DriveRoot(folder[0]);
  std::cerr << kProgram << ": warning: " << what << " " << folder << " does not exist";
  if (root.empty()) {
    std::cerr << " (drive " << folder[0] << ": has no host folder in FLIPO_DRIVES)";
  } else {
    std::cerr << " (drive "
              << static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0]))) << ": is "
              << root << ")";
  }
  std::cerr << "\n";
}

// SETUP.DAT on disk: whole records, and the bytes of a record cut short, if any.
struct SetupFile {
  fs::path path;
  bool exists = false;
  std::vector<door::NodeSetup> records;
  size_t stray_bytes = 0;
  bool read_only = false;
};

// ./SETUP.DAT under any spelling, as the door finds it.
fs::path DefaultSetupPath() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(".", ec)) {
    if (Upper(entry.path().filename().string()) == "SETUP.DAT") return entry.path().filename();
  }
  return fs::path("SETUP.DAT");
}

SetupFile ReadSetupFile(const fs::path& path) {
  SetupFile file;
  file.path = path;
  std::error_code ec;
  if (!fs::exists(path, ec)) return file;
  if (fs::is_directory(path, ec)) Refuse(path.string() + " is a folder, not a setup file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Refuse("cannot read " + path.string());
  file.exists = true;
  file.read_only = (fs::status(path, ec).permissions() & fs::perms::owner_write) == fs::perms::none;
  size_t whole = bytes.size() / kRecordSize;
  for (size_t i = 0; i < whole; ++i)
    file.records.push_back(
        door::DecodeNodeSetup(reinterpret_cast<const uint8_t*>(bytes.data() + i * kRecordSize)));
  file.stray_bytes = bytes.size() % kRecordSize;
  return file;
}

// The door opens SETUP.DAT for reading and writing, so a file without write permission stops
// every node at start-up.
std::string ReadOnlyNote(const SetupFile& file) {
  return file.path.string() +
         " is read-only, and the door opens it for reading and writing, "
         "so no node can start; make it writable (chmod u+w " +
         file.path.string() + ")";
}

std::string DamageNote(const SetupFile& file) {
  return file.path.string() + " ends in " + std::to_string(file.stray_bytes) +
         " bytes of a record cut short (each record is " + std::to_string(kRecordSize) +
         " bytes); the door cannot read node " + std::to_string(file.records.size() + 1);
}

// Writes the whole file beside the old one and then puts it in its place, so that neither a
// failed write nor a node starting meanwhile ever sees half a file.
void WriteSetupFile(const SetupFile& file) {
  if (file.read_only) Refuse(ReadOnlyNote(file));
  std::string bytes;
  bytes.reserve(file.records.size() * kRecordSize);
  for (const door::NodeSetup& record : file.records) {
    auto encoded = door::EncodeNodeSetup(record);
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  fs::path temp = file.path;
  temp += ".NEW";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      Refuse("cannot write " + temp.string() + "; " + file.path.string() + " is unchanged");
    }
  }
  std::error_code ec;
  if (file.exists) fs::permissions(temp, fs::status(file.path, ec).permissions(), ec);
  fs::rename(temp, file.path, ec);
  if (ec) {
    fs::remove(temp, ec);
    Refuse("cannot replace " + file.path.string() + ": " + ec.message());
  }
}

door::NodeSetup DefaultRecord() {
  door::NodeSetup setup;
  setup.drop_location = std::string(kNotApplicable);
  setup.bulletin_dir = std::string(kNotApplicable);
  return setup;
}

long ParseCount(std::string_view what, std::string_view text, long low) {
  std::string t(text);
  bool digits =
      !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
  long value = digits ? std::stol(t) : -1;
  if (value < low || value > kMaxNodes)
    BadUsage(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
             std::to_string(kMaxNodes) + ", not '" + t + "'");
  return value;
}

struct Arguments {
  std::vector<std::string> words;                            // command and its plain arguments
  std::vector<std::pair<std::string, std::string>> options;  // --name value, in order given
  bool force = false;
  std::optional<std::string> file;
};

bool TakesValue(std::string_view option) {
  static constexpr std::string_view kValued[] = {
      "--drop", "--bulletin", "--force-fossil", "--custom-uart", "--base",
      "--irq",  "--vector",   "--file",         "--other",       "--wait"};
  return std::find(std::begin(kValued), std::end(kValued), option) != std::end(kValued);
}

Arguments ParseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    std::string value;
    bool has_value = false;
    if (word.rfind("--", 0) == 0) {
      size_t equals = word.find('=');
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
        word = word.substr(0, equals);
        has_value = true;
      }
      if (word == "--help") {
        args.words = {"help"};
        return args;
      }
      if (word == "--force") {
        args.force = true;
        continue;
      }
      if (!TakesValue(word)) BadUsage("unknown option " + word);
      if (!has_value) {
        if (i + 1 >= argc) BadUsage(word + " needs a value");
        value = argv[++i];
      }
      if (word == "--file") {
        args.file = value;
      } else {
        args.options.emplace_back(word, value);
      }
    } else if (word == "-h") {
      args.words = {"help"};
      return args;
    } else {
      args.words.push_back(word);
    }
  }
  return args;
}

void ExpectWords(const Arguments& args, size_t count, std::string_view usage) {
  if (args.words.size() != count) BadUsage("usage: flipo-setup " + std::string(usage));
}

void ExpectNoOptions(const Arguments& args) {
  if (!args.options.empty()) BadUsage(args.options.front().first + " belongs to the set command");
}

SetupFile ExistingFile(const fs::path& path) {
  SetupFile file = ReadSetupFile(path);
  if (!file.exists)
    Refuse(path.string() + " does not exist; create it with: flipo-setup init COUNT");
  return file;
}

int CommandInit(const Arguments& args, const fs::path& path) {
  ExpectWords(args, 2, "init COUNT [--force]");
  ExpectNoOptions(args);
  long count = ParseCount("the number of nodes", args.words[1], 1);
  SetupFile file = ReadSetupFile(path);
  if (file.exists && !args.force)
    Refuse(path.string() +
           " exists already; its records stay as they are (replace it with "
           "init --force, or change the number of nodes with: flipo-setup nodes COUNT)");
  file.records.assign(static_cast<size_t>(count), DefaultRecord());
  WriteSetupFile(file);
  std::cout << "Created " << path.string() << " with " << count << (count == 1 ? " node" : " nodes")
            << ".\n";
  return kExitOk;
}

int CommandList(const Arguments& args, const fs::path& path) {
  ExpectWords(args, 1, "list");
  ExpectNoOptions(args);
  SetupFile file = ExistingFile(path);
  std::cout << path.string() << ": " << file.records.size()
            << (file.records.size() == 1 ? " node" : " nodes") << "\n";
  for (size_t i = 0; i < file.records.size(); ++i)
    PrintRecord(std::cout, static_cast<int>(i + 1), file.records[i]);
  if (file.stray_bytes) std::cout << "PROBLEM: " << DamageNote(file) << "\n";
  if (file.read_only) std::cout << "PROBLEM: " << ReadOnlyNote(file) << "\n";
  return kExitOk;
}

int NodeOf(const SetupFile& file, std::string_view text) {
  long node = ParseCount("the node", text, 1);
  if (static_cast<size_t>(node) > file.records.size())
    Refuse(file.path.string() + " has " + std::to_string(file.records.size()) +
           (file.records.size() == 1 ? " node" : " nodes") + ", so there is no node " +
           std::to_string(node) + " (add nodes with: flipo-setup nodes " + std::to_string(node) +
           ")");
  return static_cast<int>(node);
}

int CommandShow(const Arguments& args, const fs::path& path) {
  ExpectWords(args, 2, "show NODE");
  ExpectNoOptions(args);
  SetupFile file = ExistingFile(path);
  int node = NodeOf(file, args.words[1]);
  PrintRecord(std::cout, node, file.records[static_cast<size_t>(node - 1)]);
  return kExitOk;
}

// Applies the options to one record, checking each value and then the record as a whole.
void ApplyOptions(const Arguments& args, int node, door::NodeSetup& setup) {
  bool vector_given = false;
  for (const auto& [option, raw_value] : args.options) {
    std::string value = WithNodeNumber(raw_value, node);
    if (option == "--drop") {
      setup.drop_location = NormaliseDropLocation(value);
    } else if (option == "--bulletin") {
      setup.bulletin_dir = NormaliseBulletinDir(value);
    } else if (option == "--force-fossil") {
      setup.force_fossil = ParseYesNo(option, value);
    } else if (option == "--custom-uart") {
      setup.custom_uart = ParseYesNo(option, value);
    } else if (option == "--base") {
      setup.uart_base = ParseBase(value);
    } else if (option == "--irq") {
      int irq = ParseIrq(value);
      setup.irq = std::to_string(irq);
      if (!vector_given) setup.vector = VectorForIrq(irq);
    } else if (option == "--vector") {
      setup.vector = ParseVector(value);
      vector_given = true;
    }
  }
  if (setup.custom_uart) {
    if (setup.uart_base.empty()) Refuse("custom UART needs a base address: add --base HEX");
    if (setup.irq.empty()) Refuse("custom UART needs an IRQ: add --irq N");
  }
  if (vector_given && !setup.irq.empty() &&
      setup.vector != VectorForIrq(door::DecimalValue(setup.irq)))
    std::cerr << kProgram << ": warning: node " << node << ": the door uses vector "
              << VectorForIrq(door::DecimalValue(setup.irq)) << " for IRQ " << setup.irq
              << ", not the stored " << setup.vector << "\n";
}

int CommandSet(const Arguments& args, const fs::path& path) {
  ExpectWords(args, 2, "set NODE|all OPTIONS");
  if (args.options.empty()) BadUsage("set needs at least one option (see flipo-setup --help)");
  SetupFile file = ExistingFile(path);
  if (file.stray_bytes)
    Refuse(DamageNote(file) + ". Repair it first with: flipo-setup nodes COUNT");
  std::vector<int> nodes;
  if (Upper(args.words[1]) == "ALL") {
    for (size_t i = 1; i <= file.records.size(); ++i) nodes.push_back(static_cast<int>(i));
  } else {
    nodes.push_back(NodeOf(file, args.words[1]));
  }
  // Every record is checked before anything is written: one refused node leaves all unchanged.
  for (int node : nodes) {
    door::NodeSetup& setup = file.records[static_cast<size_t>(node - 1)];
    try {
      ApplyOptions(args, node, setup);
    } catch (const Refusal& refusal) {
      Refuse("node " + std::to_string(node) + ": " + refusal.message);
    }
  }
  WriteSetupFile(file);
  for (int node : nodes) {
    const door::NodeSetup& setup = file.records[static_cast<size_t>(node - 1)];
    WarnIfMissing("the drop-file folder", door::DropDirectory(setup.drop_location, "."));
    if (setup.bulletin_dir != kNotApplicable)
      WarnIfMissing("the bulletin directory", BulletinFolder(setup.bulletin_dir));
    PrintRecord(std::cout, node, setup);
  }
  return kExitOk;
}

int CommandNodes(const Arguments& args, const fs::path& path) {
  ExpectWords(args, 2, "nodes COUNT [--force]");
  ExpectNoOptions(args);
  long count = ParseCount("the number of nodes", args.words[1], 1);
  SetupFile file = ExistingFile(path);
  size_t have = file.records.size();
  size_t want = static_cast<size_t>(count);
  if (want < have && !args.force)
    Refuse("this would remove the settings of node" + std::string(have - want == 1 ? " " : "s ") +
           std::to_string(want + 1) + (have - want == 1 ? "" : "-" + std::to_string(have)) +
           "; add --force to remove them");
  if (file.stray_bytes)
    std::cout << "Dropped the " << file.stray_bytes << " bytes of a record cut short.\n";
  file.records.resize(want, DefaultRecord());
  WriteSetupFile(file);
  std::cout << path.string() << " now has " << want << (want == 1 ? " node" : " nodes") << ".\n";
  return kExitOk;
}

int CommandCheckShared(const Arguments& args) {
  ExpectWords(args, 2, "check-shared FOLDER [--other FOLDER2] [--wait SECONDS]");
  tools::SharedCheckOptions options;
  options.folder = fs::absolute(args.words[1]).lexically_normal().string();
  for (const auto& [option, value] : args.options) {
    if (option == "--other") {
      options.other_folder = fs::absolute(value).lexically_normal().string();
    } else if (option == "--wait") {
      options.wait_seconds = static_cast<int>(std::min(ParseCount("--wait", value, 1), 3600L));
    } else {
      BadUsage(option + " belongs to the set command");
    }
  }
  for (const std::string& folder : {options.folder, options.other_folder}) {
    if (!folder.empty() && !fs::is_directory(folder)) Refuse(folder + " is not a folder");
  }
  return tools::CheckShared(options, std::cout);
}

int Run(int argc, char** argv) {
  Arguments args = ParseArguments(argc, argv);
  if (argc == 1) args.words = {"help"};
  if (args.words.empty()) BadUsage("no command given");
  const std::string& command = args.words[0];
  if (command == "help") {
    std::cout << kHelp;
    return kExitOk;
  }
  fs::path path = args.file ? fs::path(*args.file) : DefaultSetupPath();
  if (command == "init") return CommandInit(args, path);
  if (command == "list") return CommandList(args, path);
  if (command == "show") return CommandShow(args, path);
  if (command == "set") return CommandSet(args, path);
  if (command == "nodes") return CommandNodes(args, path);
  if (command == "check-shared") return CommandCheckShared(args);
  BadUsage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << kProgram << ": " << error.message << "\n"
              << "Try 'flipo-setup --help' for the commands and options.\n";
    return kExitUsage;
  } catch (const Refusal& refusal) {
    std::cerr << kProgram << ": " << refusal.message << "\n";
    return kExitRefused;
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << "\n";
    return kExitRefused;
  }
}
