// The door's side of a resource upload, for the terminal's host tests: packs the named files of
// the current directory into an archive with the door's archiver, then sends the archive and
// the files themselves over COM1 (FLIPO_COM1) with the door's ZMODEM sender and settings.
//
//   flipo_upload ARCHIVE FILE...
//
// Exit code 0 when the archive was built and the sender ended with status 0; otherwise 1, with
// the status on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/rz_peer.h"
#include "zip/archive.h"
#include "zip/name_list.h"
#include "zip/zip_status.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: flipo_upload ARCHIVE FILE...\n");
    return 1;
  }
  const std::string archive = argv[1];
  std::vector<std::string> files(argv + 2, argv + argc);

  zip::NameList list;
  zip::InitNameList(list);
  for (const std::string& name : files) {
    if (!zip::AddNameMask(name, list)) return 1;
  }
  zip::CreateArchive(archive);
  if (zip::ZipStatus() == 0) zip::BuildArchive(list);
  const uint16_t zip_status = zip::ZipStatus();
  zip::FreeNameList(list);
  zip::CloseArchive();
  if (zip_status != 0) {
    std::fprintf(stderr, "flipo_upload: the archive failed with status %u\n", zip_status);
    return 1;
  }

  ports::SelectFossilDriver();
  ports::PortRecord* port = nullptr;
  ports::OpenPort(port, 0, 8192, 8192);
  if (port == nullptr) {
    std::fprintf(stderr, "flipo_upload: COM1 did not open (status %u)\n", support::GetCommStatus());
    return 1;
  }
  ports::EnableHardwareFlow(port, 6400, 1600, 0x000A);
  ports::ClearPortOptions(port, ports::kOptionTransmitWait);
  ports::SetPortOptions(port, ports::kOptionExactRoom);
  std::vector<std::string> names = {archive};
  names.insert(names.end(), files.begin(), files.end());
  const rzpeer::SendResult result = rzpeer::SendFiles(port, names);
  ports::ClosePort(port);
  if (result.status != 0) {
    std::fprintf(stderr, "flipo_upload: the transfer ended with status %u\n", result.status);
    return 1;
  }
  return 0;
}
