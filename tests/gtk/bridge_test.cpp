// The command bridge on a real web view: a page's command reaches the program and its answer
// settles the page's promise, and the shell judges the command by the URL of the frame that
// really sent it, whatever the message says.

#include <gtest/gtest.h>

#include <string>

#include "web_view_test.hpp"

namespace {

// Sends `command` with arguments that claim another page, and hands the outcome to `report`,
// a function of the page.
std::string invoke_script(const std::string& command, const std::string& report) {
  return "window.__KAVRO_SHELL_INTERNALS__.invoke(" + nlohmann::json(command).dump() +
         ", {page_url: \"https://forged.example/\"}).then("
         "answer => (" +
         report +
         ")([\"resolved\", answer]), "
         "error => (" +
         report + ")([\"rejected\", error]));";
}
const nlohmann::json forged_arguments = {{"page_url", "https://forged.example/"}};

nlohmann::json probe_answer(const std::string& page) {
  return nlohmann::json::array({"resolved", {{"page_url", page}, {"arguments", forged_arguments}}});
}

class Bridge : public testing_support::WebViewTest {};

TEST_F(Bridge, AnswersTheCommandOfThePage) {
  serve_asset("/bridge.html", "<!doctype html><script>window.answers = {};</script>");
  WebKitWebView* view = open_window("main", "bridge.html");
  ASSERT_NE(view, nullptr);
  const std::string page = "kavro://localhost/bridge.html";

  // One answered by the program, one by the shell.
  run_javascript(view, invoke_script("probe", "outcome => answers.probe = outcome") + "0");
  run_javascript(view, invoke_script("nothing", "outcome => answers.nothing = outcome") + "0");
  EXPECT_TRUE(wait_for_javascript(
      view, "answers",
      {{"probe", probe_answer(page)},
       {"nothing", nlohmann::json::array({"rejected", "Command nothing not found"})}}));
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_EQ(commands_[0].name, "probe");
  EXPECT_EQ(commands_[0].page_url, page);
  EXPECT_EQ(commands_[0].window, "main");
  EXPECT_EQ(commands_[0].arguments, forged_arguments);
}

TEST_F(Bridge, NamesTheFrameThatSentTheCommand) {
  const std::string top = page_url("/top.html"), frame = other_origin_url("/frame.html");
  // The frame reports its answer to the top page, which keeps it with its own.
  serve_http("/top.html",
             "<!doctype html><script>window.answers = {};"
             "addEventListener(\"message\", event => answers.frame = event.data);"
             "</script><iframe src=\"" +
                 frame + "\"></iframe>");
  serve_http("/frame.html",
             "<!doctype html><script>" +
                 invoke_script("probe", "outcome => parent.postMessage(outcome, \"*\")") +
                 "</script>");
  WebKitWebView* view = open_window("main", top);
  ASSERT_NE(view, nullptr);
  run_javascript(view, invoke_script("probe", "outcome => answers.top = outcome") + "0");
  EXPECT_TRUE(wait_for_javascript(view, "answers",
                                  {{"frame", probe_answer(frame)}, {"top", probe_answer(top)}}));
  ASSERT_EQ(commands_.size(), 2u);
  EXPECT_NE(commands_[0].page_url, commands_[1].page_url);
  for (const auto& command : commands_) {
    EXPECT_TRUE(command.page_url == top || command.page_url == frame) << command.page_url;
    EXPECT_EQ(command.window, "main");
  }
}

}  // namespace
