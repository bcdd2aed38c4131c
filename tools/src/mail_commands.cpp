/*
 * Builds the `mail` subcommands around mail_sender. serve runs a MailSender on its pipe until
 * SIGINT or SIGTERM, printing a line for each mail kept and an error line for each one that failed
 * or was refused. list and show read the mails kept in mail_dir. Mail text is decoded to UTF-8
 * before printing, and its first line serves as the subject. serve must block both signals before
 * starting the sender and restore the caller's mask on every way out.
 */
#include "tool/mail_commands.h"

#include <signal.h>

#include <memory>
#include <mutex>
#include <string>

#include "mail_sender/mail_sender.h"
#include "platform/codepage.h"
#include "platform/pipes.h"
#include "tool/json_writer.h"

namespace tool {
namespace {

namespace cp = platform::codepage;

// The first line of a mail, its subject, as UTF-8.
std::string subject_of(const mail_sender::Mail& mail) {
  // With no newline, find gives npos and the whole mail becomes the subject.
  return cp::ansi_to_utf8(std::string_view(mail.bytes).substr(0, mail.bytes.find('\n')));
}

std::string summary_of(const mail_sender::Mail& mail) {
  // Example: mail 3 of 120 bytes whose first line is Hi gives "mail 3: 120 bytes: Hi".
  return "mail " + std::to_string(mail.number) + ": " + std::to_string(mail.bytes.size()) + " bytes: " + subject_of(mail);
}

// Serves until SIGINT or SIGTERM, printing a line for each mail as it is kept.
int run_serve(Context& ctx) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigset_t previous;
  // Blocked before the server's thread starts, so it inherits the mask and sigwait gets them.
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  // Guards both streams; flushing inside the lock keeps each line whole and visible at once.
  std::mutex output;
  // The server reports on its own thread; one line at a time.
  const auto say = [&](std::ostream& stream, const std::string& line) {
    std::lock_guard lock(output);
    stream << line << '\n';
    stream.flush();
  };
  mail_sender::MailSender::Reports reports;
  reports.kept = [&](const mail_sender::Mail& mail) { say(ctx.out, summary_of(mail)); };
  reports.failed = [&](platform::DWORD error) {
    say(ctx.err, "appliance: a mail could not be kept: " + describe_error(error));
  };
  reports.refused = [&] {
    say(ctx.err, "appliance: a mail of more than " + std::to_string(mail_sender::kMaxMailBytes) +
                     " bytes was refused; its connection was closed and nothing was kept");
  };
  std::unique_ptr<mail_sender::MailSender> sender;
  const platform::DWORD rc = mail_sender::MailSender::start(sender, std::move(reports));
  const std::string pipe = cp::wide_to_utf8(mail_sender::kPipeName);
  if (rc != platform::kErrorSuccess) {
    // The caller's mask is restored on failure too, since no sigwait follows.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A busy pipe means another sender already serves it; any other code is reported with the
    // system's text.
    if (rc == platform::pipes::kErrorPipeBusy) return ctx.fail("another mail sender serves " + pipe + " already");
    return ctx.fail("cannot serve " + pipe + ": " + describe_error(rc));
  }
  say(ctx.out, "serving " + pipe + "; mails go to " + mail_sender::mail_dir().string());
  int received = 0;
  // Blocks until one of the two signals arrives; the signal number left in received is not used.
  sigwait(&signals, &received);
  // The sender is released while both signals are still blocked, and only then does the caller's
  // mask come back.
  sender.reset();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

// Text form prints one summary line per mail; JSON form is
// {"mails":[{"number","bytes","subject"}...]}, an empty array when nothing was kept.
int run_list(Context& ctx) {
  const std::vector<mail_sender::Mail> mails = mail_sender::load_mails();
  if (!ctx.json) {
    for (const auto& mail : mails) ctx.out << summary_of(mail) << '\n';
    return 0;
  }
  JsonWriter json(ctx.out);
  json.begin_object().key("mails").begin_array();
  for (const auto& mail : mails) {
    json.begin_object().key("number").number(mail.number).key("bytes").number(mail.bytes.size());
    json.key("subject").string(subject_of(mail)).end_object();
  }
  json.end_array().end_object();
  ctx.out << '\n';
  return 0;
}

int run_show(unsigned number, Context& ctx) {
  const auto mail = mail_sender::load_mail(number);
  // A number with no kept mail is reported along with the folder searched.
  if (!mail) return ctx.fail("no mail " + std::to_string(number) + " in " + mail_sender::mail_dir().string());
  const std::string text = cp::ansi_to_utf8(mail->bytes);
  if (!ctx.json) {
    ctx.out << text;
    // A newline is added only when the text lacks one at its end, so an empty mail prints nothing.
    if (!text.empty() && text.back() != '\n') ctx.out << '\n';
    return 0;
  }
  JsonWriter json(ctx.out);
  json.begin_object().key("number").number(mail->number).key("bytes").number(mail->bytes.size());
  json.key("text").string(text).end_object();
  ctx.out << '\n';
  return 0;
}

}  // namespace

void add_mail_commands(CLI::App& app, Runner& chosen) {
  CLI::App* mail_app = app.add_subcommand("mail", "the mail sender's stand-in and the mails it kept");
  mail_app->require_subcommand(1);

  add_subcommand(*mail_app, "serve", "serve the mail sender's pipe until interrupted, keeping each connection as one mail",
                 chosen, run_serve);
  add_subcommand(*mail_app, "list", "list the kept mails, oldest first, with their subjects", chosen, run_list);

  // The mail number lives in a shared unsigned that the show runner reads after parsing; serve and
  // list take no arguments and are registered as plain functions.
  auto number = std::make_shared<unsigned>(0);
  CLI::App* show = add_subcommand(*mail_app, "show", "print one mail's text, decoded from cp932", chosen,
                                  [number](Context& ctx) { return run_show(*number, ctx); });
  show->add_option("number", *number, "the mail's number, as list shows it")->required()->check(kPositiveInt);
}

}  // namespace tool
