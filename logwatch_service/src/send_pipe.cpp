/*
 * Sends a text message to a fixed local named pipe in one write, returning 1 on success and 0 on
 * failure with a fixed ANSI message left in error_text_. The pipe is opened anew on each call and
 * closed when Send returns.
 */
#include "logwatch_service/send_pipe.h"

#include <memory>
#include <span>

#include "platform/codepage.h"
#include "platform/pipes.h"

namespace {

constexpr char kMailSenderPipe[] = "\\\\.\\pipe\\mailsendersvc\\TamblorDefaultPipeName";

const std::string& CannotConnectText() {
  static const std::string text = platform::codepage::utf8_to_ansi("サービスに接続できません。");
  return text;
}

const std::string& CannotSendText() {
  static const std::string text = platform::codepage::utf8_to_ansi("メッセージを送信できません。");
  return text;
}

}  // namespace

SendPipe::SendPipe() : pipe_name_(kMailSenderPipe) {}

int SendPipe::Send(std::string text) {
  // Cleared first so a success leaves no earlier message behind.
  error_text_.clear();
  std::unique_ptr<platform::devices::Device> pipe;
  if (platform::pipes::open_for_writing_ansi(pipe_name_, pipe) != platform::kErrorSuccess) {
    error_text_ = CannotConnectText();
    return 0;
  }
  platform::DWORD written = 0;
  const std::span<const platform::BYTE> data(reinterpret_cast<const platform::BYTE*>(text.data()), text.size());
  if (pipe->write(data, written) != platform::kErrorSuccess) {
    error_text_ = CannotSendText();
    return 0;
  }
  return 1;
}
