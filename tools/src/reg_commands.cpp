/*
 * Builds the `reg` subcommands that query, add, delete, import, export and deny access to keys
 * below HKEY_LOCAL_MACHINE. Each command takes a key path and view through KeyArg, which turns
 * them into the stored path every registry call uses together with kStoredView. Failures go
 * through fail_on, which names missing keys and values and explains refused paths. fail_on_key
 * adds a check of whether the other view holds the key. import_reg_file reads, parses and applies
 * a .reg file as separate steps, so a parse error stops it before any change; init imports its
 * profile through it as well.
 */
#include "tool/reg_commands.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "tool/json_writer.h"
#include "tool/reg_file.h"
#include "tool/reg_path.h"
#include "tool/reg_store.h"
#include "tool/reg_value.h"

namespace tool {
namespace {

namespace reg = platform::registry;
namespace cp = platform::codepage;
using platform::DWORD;

// A key named on the command line, with the view it is seen through.
struct KeyArg {
  // As typed, with or without the HKLM prefix; add_key_options checks it.
  std::string path;
  // "32", "64", or empty when --view is absent, which stored() treats as 64.
  std::string view;

  // The path as stored (Wow6432Node written out for the 32-bit view, or for `other_view`).
  std::wstring stored(bool other_view = false) const {
    std::string error;
    // A path that fails to normalize becomes the empty path, the root; the last argument lets the
    // root itself through.
    std::wstring below_root = normalize_key_path(path, false, error, true).value_or(L"");
    // Exclusive or: the 32-bit view for "32", flipped when other_view is asked, so view 64 with
    // other_view true gives the 32-bit form.
    const bool view32 = (view == "32") != other_view;
    // Per the --view help, SOFTWARE\X under view 32 becomes SOFTWARE\Wow6432Node\X.
    return reg::effective_path(below_root, view32 ? reg::kKeyWow64_32Key : reg::kKeyWow64_64Key);
  }
  // An empty view counts as 64, so its other view is 32.
  std::string other_view() const { return view == "32" ? "64" : "32"; }
};

// `root_itself` lets the key be HKEY_LOCAL_MACHINE alone.
void add_key_options(CLI::App* sub, KeyArg& key, bool root_itself = false) {
  // The check only validates; stored() normalizes the path again when the command runs.
  sub->add_option("key", key.path, "key path, with or without HKEY_LOCAL_MACHINE\\ or HKLM\\")
      ->required()
      ->check(CLI::Validator(
          [root_itself](std::string& text) {
            std::string error;
            return normalize_key_path(text, false, error, root_itself) ? std::string() : error;
          },
          "KEY"));
  sub->add_option("--view", key.view,
                  "registry view: 64 (default, the path as given) or 32 (SOFTWARE\\X is "
                  "SOFTWARE\\Wow6432Node\\X)")
      ->check(CLI::IsMember({"32", "64"}));
}

// The default value has an empty name and shows as (Default).
std::string value_label(const std::wstring& name) { return name.empty() ? "(Default)" : cp::wide_to_utf8(name); }

// The system's text for a registry failure; for one in the store file, the file and SQLite's reason.
std::string describe_registry_error(DWORD rc) {
  std::string text = describe_error(rc);
  if (std::string failure = reg::store_failure(); !failure.empty()) text += "; " + failure;
  return text;
}

// Failure text for a key or value operation: missing keys and values named plainly, a key path or
// value name the registry refuses explained.
int fail_on(Context& ctx, DWORD rc, const std::wstring& key, const std::wstring* value = nullptr) {
  // Only file-not-found and invalid-parameter get their own wording; an invalid parameter with
  // neither a line break in the name nor a key path problem falls through to the general text.
  std::string where = display_key_path(key);
  if (rc == platform::kErrorFileNotFound) {
    return ctx.fail(value ? "value \"" + cp::wide_to_utf8(*value) + "\" not found in " + where
                          : "key " + where + " not found");
  }
  if (rc == platform::kErrorInvalidParameter) {
    if (value && value->find_first_of(L"\r\n") != std::wstring::npos)
      return ctx.fail(where + ": a value name cannot hold a line break");
    if (auto problem = key_path_problem(key)) return ctx.fail(where + ": " + *problem);
  }
  return ctx.fail(where + ": " + describe_registry_error(rc));
}

// As fail_on for a key named on the command line; a key missing in its view but present in the
// other one says which --view finds it.
int fail_on_key(Context& ctx, DWORD rc, const KeyArg& arg) {
  const std::wstring path = arg.stored();
  const std::wstring other = arg.stored(true);
  // Equal stored forms mean both views reach the same key, so there is nothing to suggest.
  if (rc == platform::kErrorFileNotFound && other != path) {
    reg::Key key;
    // Opened for reading only, to learn whether the key exists there.
    if (reg::open_key(reg::Root::kLocalMachine, other, reg::kKeyRead | kStoredView, key) == platform::kErrorSuccess) {
      return ctx.fail("key " + display_key_path(path) + " not found; --view " + arg.other_view() + " finds it");
    }
  }
  return fail_on(ctx, rc, path);
}

void print_value_line(Context& ctx, const reg::Value& value) {
  // Name, type name and data, separated by four-space gaps.
  ctx.out << "    " << value_label(value.name) << "    " << type_name(value.type) << "    " << display_data(value)
          << '\n';
}

void write_value_json(JsonWriter& json, const reg::Value& value) {
  json.key("name").string(cp::wide_to_utf8(value.name));
  json.key("type").string(type_name(value.type));
  json.key("data");
  write_data_json(json, value);
}

struct QueryArgs {
  KeyArg key;
  std::optional<std::string> value;  // an empty name is the default value
};

// A failed read names the value; the JSON form is one object holding key, name, type and data.
int print_one_value(const reg::Key& key, const std::wstring& path, const std::wstring& name, Context& ctx) {
  reg::Value value;
  if (DWORD rc = read_value(key, name, value); rc) return fail_on(ctx, rc, path, &name);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object().key("key").string(display_key_path(path));
    write_value_json(json, value);
    json.end_object();
    ctx.out << '\n';
  } else {
    ctx.out << display_key_path(path) << '\n';
    print_value_line(ctx, value);
  }
  return 0;
}

int print_key(const reg::Key& key, const std::wstring& path, Context& ctx) {
  std::vector<reg::Value> values;
  std::vector<std::wstring> subkeys;
  DWORD rc = key.enum_values(values);
  // Subkeys are read only once the values succeed, so the first failure is the one reported.
  if (rc == platform::kErrorSuccess) rc = key.enum_subkeys(subkeys);
  if (rc) return fail_on(ctx, rc, path);
  if (ctx.json) {
    JsonWriter json(ctx.out);
    json.begin_object().key("key").string(display_key_path(path));
    json.key("values").begin_array();
    for (const reg::Value& value : values) {
      json.begin_object();
      write_value_json(json, value);
      json.end_object();
    }
    json.end_array();
    json.key("subkeys").begin_array();
    for (const std::wstring& name : subkeys) json.string(cp::wide_to_utf8(name));
    json.end_array().end_object();
    ctx.out << '\n';
    return 0;
  }
  ctx.out << display_key_path(path) << '\n';
  for (const reg::Value& value : values) print_value_line(ctx, value);
  // A blank line separates values from subkey paths, and only when there are subkeys.
  if (!subkeys.empty()) ctx.out << '\n';
  // Subkeys print as full paths; at the root the path is empty and the name stands alone.
  for (const std::wstring& name : subkeys) ctx.out << display_key_path(path.empty() ? name : path + L"\\" + name) << '\n';
  return 0;
}

int run_query(const QueryArgs& args, Context& ctx) {
  const std::wstring path = args.key.stored();
  reg::Key key;
  if (DWORD rc = reg::open_key(reg::Root::kLocalMachine, path, reg::kKeyRead | kStoredView, key); rc) {
    // A missing key may come with a hint that the other --view finds it.
    return fail_on_key(ctx, rc, args.key);
  }
  // A given value name, even "", prints that one value; no name prints the whole key.
  return args.value ? print_one_value(key, path, cp::utf8_to_wide(*args.value), ctx) : print_key(key, path, ctx);
}

struct AddArgs {
  KeyArg key;
  std::optional<std::string> value;
  std::optional<std::string> type;  // REG_SZ when not given
  std::optional<std::string> data;  // empty when not given

  // type either passed the --type check, which accepts only names parse_type_name knows, or
  // defaults to REG_SZ, so the dereference always has a value.
  DWORD value_type() const { return *parse_type_name(type.value_or("REG_SZ")); }
  std::vector<unsigned char> bytes;  // `data` encoded for `type`, filled by the argument check
};

// The add command's argument check: --type and --data each need a value, and --data is encoded
// here so bad data is refused as a validation error naming --data.
void check_add(AddArgs& args) {
  if (!args.value) {
    if (args.type) throw CLI::ValidationError("--type needs --value");
    if (args.data) throw CLI::ValidationError("--data needs --value");
    return;
  }
  std::string error;
  // A missing --data encodes "" for the type.
  auto bytes = encode_data(args.value_type(), args.data.value_or(""), error);
  if (!bytes) throw CLI::ValidationError("--data", error);
  args.bytes = std::move(*bytes);
}

int run_add(const AddArgs& args, Context& ctx) {
  const std::wstring path = args.key.stored();
  reg::Key key;
  // create_key makes missing parents, per the add help, and opens an existing key, so adding to an
  // existing key works.
  if (DWORD rc = reg::create_key(reg::Root::kLocalMachine, path, reg::kKeyWrite | kStoredView, key, nullptr); rc) {
    return fail_on(ctx, rc, path);
  }
  // Without a value the command only makes sure the key exists.
  if (!args.value) return 0;
  const std::wstring name = cp::utf8_to_wide(*args.value);
  // args.bytes was filled by check_add.
  DWORD rc = key.set_value(name, args.value_type(), args.bytes.data(), static_cast<DWORD>(args.bytes.size()));
  return rc ? fail_on(ctx, rc, path, &name) : 0;
}

struct DeleteArgs {
  KeyArg key;
  std::optional<std::string> value;
};

int run_delete(const DeleteArgs& args, Context& ctx) {
  const std::wstring path = args.key.stored();
  if (!args.value) {
    // Without a value the key and its whole subtree are deleted.
    DWORD rc = reg::delete_key_tree(reg::Root::kLocalMachine, path, kStoredView);
    return rc ? fail_on_key(ctx, rc, args.key) : 0;
  }
  reg::Key key;
  // Asks only for set-value access; a missing key goes through fail_on_key, a missing value
  // through fail_on.
  if (DWORD rc = reg::open_key(reg::Root::kLocalMachine, path, reg::kKeySetValue | kStoredView, key); rc) {
    return fail_on_key(ctx, rc, args.key);
  }
  const std::wstring name = cp::utf8_to_wide(*args.value);
  DWORD rc = key.delete_value(name);
  return rc ? fail_on(ctx, rc, path, &name) : 0;
}

int run_export(const KeyArg& arg, Context& ctx) {
  const std::wstring path = arg.stored();
  RegFile tree;
  // The whole subtree is read before anything is written, so a failure prints no partial file.
  if (DWORD rc = read_key_tree(path, tree); rc) return fail_on_key(ctx, rc, arg);
  ctx.out << write_reg_file(tree);
  return 0;
}

struct DenyArgs {
  KeyArg key;
  bool off = false;
};

int run_deny(const DenyArgs& args, Context& ctx) {
  const std::wstring path = args.key.stored();
  // Without --off the key is set to deny full access; --off clears that.
  DWORD rc = reg::set_deny_full_access(reg::Root::kLocalMachine, path, kStoredView, !args.off);
  return rc ? fail_on_key(ctx, rc, args.key) : 0;
}

// The whole file, or nothing with errno telling why. istream::read turns a failing read (of a folder,
// say) into badbit, where the istreambuf_iterator form lets libstdc++'s exception escape.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> chunk;
  // read reports failure on the last short chunk, yet gcount still holds its bytes, so the loop
  // continues while either is true and stops on an empty read at end of file.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching end of file sets eofbit and failbit, not badbit, so only a failed read ends here.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// What `reg import` reads, for its help.
constexpr const char* kImportForms =
    "Accepted:\n"
    "  first line \"Windows Registry Editor Version 5.00\": UTF-8, or UTF-16LE with its byte-order mark\n"
    "  first line \"REGEDIT4\": cp932 text, hex(1), hex(2) and hex(7) data included, which is stored\n"
    "    as UTF-16LE, as the 5.00 form of the same file stores it\n"
    "  [key] and [-key] below HKEY_LOCAL_MACHINE (or HKLM); LF or CRLF line ends\n"
    "  \"name\" or @, then = and \"text\" (escapes \\\\ and \\\" only), dword:, hex:, hex(N): or -\n"
    "  hex data continued after \",\\\" on the next line; blank and comment lines may come between\n"
    "  comments: lines starting with ; or #, and ; after a value's data (inside quotes ; is data)\n"
    "Refused, naming the line:\n"
    "  quoted text or dword data ending in \\ (only hex data continues on the next line)\n"
    "  hex data continued without a comma before the \\\n"
    "  a hex value continued past the end of the file\n"
    "  any other line not of these forms\n"
    "The file is applied whole or not at all. REG_EXPAND_SZ and REG_MULTI_SZ data are stored exactly\n"
    "as written (no terminator added), so an exported key imports back unchanged.";

}  // namespace

int import_reg_file(const std::filesystem::path& file, Context& ctx) {
  const std::optional<std::string> bytes = read_whole_file(file);
  // errno is read straight after read_whole_file fails, before any other call can change it.
  if (!bytes) return ctx.fail("cannot read " + file.string() + ": " + std::strerror(errno));

  RegParseResult parsed = parse_reg_file(*bytes);
  // A parse error prints as file:line: message and returns before apply_reg_file, so nothing is
  // applied.
  if (parsed.error) {
    ctx.err << file.string() << ':' << parsed.error->line << ": " << parsed.error->message << '\n';
    return kExitFailure;
  }
  std::wstring failed_key;
  if (DWORD rc = apply_reg_file(parsed.file, failed_key); rc) {
    // failed_key is empty when the failure belongs to no key, and then only the file is named.
    const std::string where = failed_key.empty() ? std::string() : display_key_path(failed_key) + ": ";
    return ctx.fail(file.string() + ": " + where + describe_registry_error(rc) + "; nothing was changed");
  }
  return 0;
}

void add_reg_commands(CLI::App& app, Runner& chosen) {
  CLI::App* reg_app = app.add_subcommand("reg", "registry keys and values under HKEY_LOCAL_MACHINE");
  // `reg` alone is refused; exactly one subcommand must follow.
  reg_app->require_subcommand(1);
  constexpr const char* kValueHelp = "value name (\"\" for the key's default value)";

  auto query = std::make_shared<QueryArgs>();
  CLI::App* sub = add_subcommand(*reg_app, "query", "print a key's values and subkeys, or one value", chosen,
                                 [query](Context& ctx) { return run_query(*query, ctx); });
  // Only query accepts HKEY_LOCAL_MACHINE alone as its key.
  add_key_options(sub, query->key, true);
  sub->add_option("value", query->value, kValueHelp);

  auto add = std::make_shared<AddArgs>();
  sub = add_subcommand(
      *reg_app, "add", "create a key (and its parents), optionally setting one value", chosen,
      [add](Context& ctx) { return run_add(*add, ctx); }, [add] { check_add(*add); });
  add_key_options(sub, add->key);
  // The value name may be given positionally or with --value.
  sub->add_option("value,--value", add->value, kValueHelp);
  sub->add_option("--type", add->type,
                  "REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_MULTI_SZ")
      ->check(CLI::Validator(
          [](std::string& text) { return parse_type_name(text) ? std::string() : "unknown value type " + text; },
          "TYPE"));
  sub->add_option("--data", add->data,
                  "the value's data: text; a decimal (negative allowed) or 0x hex number (REG_DWORD, REG_QWORD); hex "
                  "bytes such as "
                  "\"01 ff\" (REG_BINARY); items separated by \\0 (REG_MULTI_SZ)");

  auto remove = std::make_shared<DeleteArgs>();
  sub = add_subcommand(*reg_app, "delete", "delete a key with its whole subtree, or one value", chosen,
                       [remove](Context& ctx) { return run_delete(*remove, ctx); });
  add_key_options(sub, remove->key);
  sub->add_option("value", remove->value, kValueHelp);

  auto import_file = std::make_shared<std::string>();
  sub = add_subcommand(*reg_app, "import", "apply a .reg file whole; a malformed file changes nothing", chosen,
                       [import_file](Context& ctx) { return import_reg_file(*import_file, ctx); });
  sub->add_option("file", *import_file, ".reg file")->required();
  // The footer puts the accepted and refused .reg forms into the import help.
  sub->footer(kImportForms);

  // export takes only a key, so the KeyArg itself is the shared argument.
  auto exported = std::make_shared<KeyArg>();
  sub = add_subcommand(*reg_app, "export", "write a key and its subtree to standard output in .reg form", chosen,
                       [exported](Context& ctx) { return run_export(*exported, ctx); });
  add_key_options(sub, *exported);

  auto deny = std::make_shared<DenyArgs>();
  sub = add_subcommand(*reg_app, "deny", "make a key refuse any open that asks for more than read access", chosen,
                       [deny](Context& ctx) { return run_deny(*deny, ctx); });
  add_key_options(sub, deny->key);
  sub->add_flag("--off", deny->off, "allow full access again");
}

}  // namespace tool
