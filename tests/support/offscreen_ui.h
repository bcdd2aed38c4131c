#pragma once
// One toolkit application per test program, on Qt's offscreen platform, made before the first test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/ui.h"

namespace testing_support {

class OffscreenUi : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    application_ = std::make_unique<platform::ui::Application>(argc_, argv_);
    // Every window is measured and drawn in this face; without it no layout test means anything.
    if (auto problem = platform::ui::missing_font_problem()) FAIL() << *problem;
  }
  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "panel-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<platform::ui::Application> application_;
};

inline ::testing::Environment* const kOffscreenUi = ::testing::AddGlobalTestEnvironment(new OffscreenUi);

}  // namespace testing_support
