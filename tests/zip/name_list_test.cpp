// Building list entries from names and masks, and the names files are stored under.
#include "zip/name_list.h"

#include <gtest/gtest.h>

#include "support/heap.h"
#include "zip/zip_status.h"

namespace {

TEST(ZipNameList, MasksFollowTheDosRules) {
  struct Case {
    const char* input;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"README", "", "README", "???"},
      {"README.", "", "README", ""},
      {"readme.txt", "", "README", "TXT"},
      {"*.PCX", "", "????????", "PCX"},
      {"A*Z.PCX", "", "A???????", "PCX"},
      {"MAIN.P*", "", "MAIN", "P??"},
      {"*.*", "", "????????", "???"},
      {"", "", "????????", "???"},
      {"sub/main.pcx", "SUB\\", "MAIN", "PCX"},
      {"C:FILE.TXT", "C:", "FILE", "TXT"},
      {"..\\..\\MAIN.PCX", "..\\..\\", "MAIN", "PCX"},
      {"verylongname.text", "", "VERYLONG", "TEX"},
      {"A.B.C", "", "A", "B.C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    zip::NameList list;
    zip::InitNameList(list);
    ASSERT_TRUE(zip::AddNameMask(c.input, list));
    ASSERT_NE(list.first, nullptr);
    EXPECT_EQ(list.first, list.last);
    EXPECT_EQ(zip::DirectoryOf(*list.first), c.directory);
    EXPECT_EQ(list.first->name.view(), c.name);
    EXPECT_EQ(list.first->extension.view(), c.extension);
    zip::FreeNameList(list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
  }
}

TEST(ZipNameList, FileNamesKeepTheirExactNameAndFullPath) {
  struct Case {
    const char* input;
    const char* full_path;
  } cases[] = {{"README", "README."}, {"README.", "README."}, {"sub\\main.pcx", "SUB\\MAIN.PCX"}};
  for (const Case& c : cases) {
    zip::NameList list;
    zip::InitNameList(list);
    ASSERT_TRUE(zip::AddFileName(c.input, list));
    EXPECT_EQ(zip::FullPathOf(*list.first), c.full_path);
    zip::FreeNameList(list);
  }
}

TEST(ZipNameList, EntriesAreAppendedInOrderAndShortMemoryKeepsThem) {
  zip::NameList list;
  zip::InitNameList(list);
  ASSERT_TRUE(zip::AddNameMask("ONE.TXT", list));
  ASSERT_TRUE(zip::AddNameMask("TWO.TXT", list));
  support::FailNextAllocations(1);
  EXPECT_FALSE(zip::AddNameMask("THREE.TXT", list));
  EXPECT_EQ(zip::ZipStatus(), zip::kZipNoMemory);
  support::FailNextAllocations(0);
  ASSERT_NE(list.first, nullptr);
  EXPECT_EQ(list.first->name.view(), "ONE");
  EXPECT_EQ(list.first->next, list.last);
  EXPECT_EQ(list.last->name.view(), "TWO");
  EXPECT_EQ(list.last->next, nullptr);
  zip::FreeNameList(list);
}

TEST(ZipNameList, StoredNameLosesOneLeadingDotDot) {
  struct Case {
    const char* full_path;
    const char* stored;
  } cases[] = {
      {"..\\MAIN.PCX", "MAIN.PCX"},
      {"..\\..\\MAIN.PCX", "..\\MAIN.PCX"},
      {"../MAIN.PCX", "MAIN.PCX"},
      {"SUB\\MAIN.PCX", "SUB\\MAIN.PCX"},
      {"C:\\DOOR\\MAIN.PCX", "C:\\DOOR\\MAIN.PCX"},
      {"README.", "README."},
  };
  for (const Case& c : cases) EXPECT_EQ(zip::StoredNameOf(c.full_path), c.stored) << c.full_path;
}

}  // namespace
