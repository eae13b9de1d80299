// Chat images read from server files through the real link to the loopback
// test peer: the path the agent is asked for, the size limit of its answer,
// its failures passed on, and a server that is not online.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "remote/cloud/cloud_encoding.h"
#include "ui/content/content_images.h"
#include "support/eventually.h"
#include "support/peer_desktop.h"

namespace nolt::ui {
namespace {

using namespace std::chrono_literals;
using testpeer::AgentReply;

class ChatImagesPeer : public core::testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    const auto server = peer_.AddServer();
    peer_.agent().Handle("fs/readFile", [this](const rpc::Message& m) {
      const Json params = ParseJson(m.Params.bytes()).value_or(Json::object());
      const std::string path = StrAt(params, "path");
      {
        std::lock_guard lock(mu_);
        paths_.push_back(path);
      }
      if (path == "/srv/app/img/a.png") return AgentReply::Result({{"dataBase64", "iVBORw0KGgo="}});
      if (path == "/big.png") return AgentReply::Result({{"dataBase64", std::string(kImageMaxBase64 + 1, 'A')}});
      if (path == "/odd.png") return AgentReply::Result({{"dataBase64", 42}});
      return AgentReply::Error(-32000, "нет такого файла");
    });
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    ASSERT_TRUE(core_);
    id_ = core::testing::PairAndConnect(*core_, peer_, server);
    ASSERT_FALSE(id_.empty());
  }
  void TearDown() override {
    if (core_) core_->Shutdown();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  testpeer::TestPeer peer_;
  std::unique_ptr<core::Core> core_;
  std::string id_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

TEST_F(ChatImagesPeer, ServerFilesThroughTheAgent) {
  struct Case {
    std::string src, cwd, want;  // want: the bytes' size as text, or the failure
  };
  const Case cases[] = {
      {"img/a.png", "/srv/app", "8"},
      {"sandbox:/srv/app/img/./a.png", "", "8"},
      {"file:///srv/app/img/a.png", "", "8"},
      {"/big.png", "/", "изображение больше 8 МБ"},
      {"/odd.png", "/", "0"},  // a member of the wrong type counts as empty
      {"/none.png", "/", "нет такого файла"},
      {"img/a.png", "", "неизвестен каталог изображения"},
  };
  for (const Case& c : cases) {
    const Result<std::string> got = ReadImage(*core_, id_, c.src, c.cwd);
    const std::string text = got ? std::to_string(got->size()) : got.error().Message();
    EXPECT_NE(text.find(c.want), std::string::npos) << c.src << ": " << text;
  }
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(paths_, (std::vector<std::string>{"/srv/app/img/a.png", "/srv/app/img/a.png", "/srv/app/img/a.png",
                                                "/big.png", "/odd.png", "/none.png"}));
  }
  EXPECT_EQ(ReadImage(*core_, "другой", "/a.png", "/").error().Message(), "нет соединения с сервером");
}

}  // namespace
}  // namespace nolt::ui
