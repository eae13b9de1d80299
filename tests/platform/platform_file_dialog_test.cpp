// The answers of the file dialog read as local paths.
#include <gtest/gtest.h>

#include "platform/file_dialog.h"

namespace nolt::platform {
namespace {

TEST(FileDialogAnswer, LinesAndFileURIsGiveLocalPaths) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"zenity lines", "/home/u/a.txt\n/home/u/b c.pdf\n", {"/home/u/a.txt", "/home/u/b c.pdf"}},
      {"portal URIs", "file:///home/u/%D0%B0.txt\nfile:///tmp/x%20y\n", {"/home/u/а.txt", "/tmp/x y"}},
      {"CR LF and empty lines", "/a\r\n\r\n/b", {"/a", "/b"}},
      {"other hosts and schemes", "file://host/a\nhttps://x/y\nrelative\n", {}},
      {"broken escapes and NUL", "file:///a%2\nfile:///a%zz\nfile:///a%00b\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PathsOfChoice(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace nolt::platform
