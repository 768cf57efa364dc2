/*
 * Sets up logging from a settings file, makes one open fail, and compares the end of the log with
 * the trace of the calls and the single fatal line that follow from it.
 */
#include <gmock/gmock.h>
#include <qeldiag/startup/startup.h>

#include "filemanager/elements.h"

namespace qel::test {
namespace {

TEST_F(FileManager, CallsAreTracedAndAFailureIsLoggedOnce) {
  const std::string log = ScratchRoot() / "calls.log";
  WriteFile("log.ini",
            "logfilename = \"" + log +
                "\" autocreatemodules = on loglevel = verbose messageformat = message crnl");
  QelDiagPathChanged();
  ASSERT_EQ(QelDiagInit(std::filesystem::absolute("log.ini").c_str()), 1);
  EXPECT_EQ(TryOpen("C:\\missing", FM_READ | FM_SHARE_DENY_WRITE | FM_BUFFERED), FILE_NOTFOUND_ERR);
  // Only the ending is compared, so earlier lines may precede it. FM_BUFFERED is requested too,
  // but the traced mode does not list it.
  EXPECT_THAT(
      ReadFile(log),
      testing::EndsWith("CFMStream::Open \t<<C:\\missing>>, mode: FM_READ,FM_SHARE_DENY_WRITE,\n"
                        "CNormalFile::OpenStream()\n"
                        "_wfsopen(C:\\missing, rb, 32)\n"
                        "<Error> _wfsopen error\n"
                        "<FatalError> Err code: -2147172092 Description: \n"));
}

}  // namespace
}  // namespace qel::test
