#pragma once
// SendPipe: hands one mail text to the outside mail sender through its named pipe - one connection,
// one write of the text's bytes (no terminator, no header), nothing read back.

#include <string>

class SendPipe {
 public:
  SendPipe();
  virtual ~SendPipe() = default;

  // 1 when the pipe opened and the write succeeded, else 0 with ErrorText set. Never waits for a
  // busy or missing server and never retries.
  int Send(std::string text);

  // cp932; empty after construction and at the start of every Send.
  const std::string& ErrorText() const { return error_text_; }
  const std::string& PipeName() const { return pipe_name_; }

 private:
  std::string pipe_name_;
  std::string error_text_;
};
