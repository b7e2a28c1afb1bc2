// Reader and writer of the UCI file syntax; see uci_file.h.
//
// The reader works on the whole text, not line by line: a quoted value may
// hold raw line breaks. A lexer yields one command (its words) at a time;
// apply() folds each command into the package with the merging rules of the
// configuration tools (a later option replaces in place, option then list
// makes a list, a repeated section name of the same type merges).
#include "uci_ops/uci_file.h"

#include <algorithm>

#include "root/io.h"

namespace velkor::uci {

option* section::find(std::string_view opt) {
  for (auto& o : options)
    if (o.name == opt) return &o;
  return nullptr;
}
const option* section::find(std::string_view opt) const {
  return const_cast<section*>(this)->find(opt);
}

section* package::find(std::string_view name) {
  if (name.empty()) return nullptr;
  for (auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool valid_type(std::string_view type) {
  return !type.empty() &&
         std::all_of(type.begin(), type.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits the text into commands. A command ends at a line break, at a
// comment, or at a ';' that follows whitespace or a closing quote.
class lexer {
 public:
  explicit lexer(std::string_view t) : t_(t) {}
  bool done() const { return pos_ >= t_.size(); }
  int line() const { return line_; }

  // Reads the next command into `words` (empty for a blank or comment line).
  // `separated` tells that it began after a ';'.
  result next(std::vector<std::string>& words, bool& separated) {
    words.clear();
    separated = after_separator_;
    after_separator_ = false;
    for (;;) {
      while (pos_ < t_.size() && is_blank(t_[pos_])) ++pos_;
      if (pos_ >= t_.size()) return result::ok();
      const char c = t_[pos_];
      if (c == '\n') {
        ++pos_, ++line_;
        return result::ok();
      }
      if (c == '#') return skip_line(), result::ok();
      if (c == ';') {
        ++pos_;
        after_separator_ = true;
        return result::ok();
      }
      std::string w;
      bool drop_rest = false;
      if (result r = word(w, drop_rest); !r) return r;
      words.push_back(std::move(w));
      if (drop_rest) return skip_line(), result::ok();
    }
  }

 private:
  void skip_line() {
    while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
  }
  result error(const char* what) const {
    return result::fail("line " + std::to_string(line_) + ": " + what);
  }
  // A backslash followed by a line break joins the lines.
  bool line_join() {
    if (t_.compare(pos_, 2, "\\\n") == 0) return pos_ += 2, ++line_, true;
    if (t_.compare(pos_, 3, "\\\r\n") == 0) return pos_ += 3, ++line_, true;
    return false;
  }

  // One word made of adjacent bare, '...' and "..." pieces. A ';' inside a
  // bare piece ends the word and silently drops the rest of the line, as
  // the configuration tools do.
  result word(std::string& w, bool& drop_rest) {
    bool last_quoted = false;
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '\n' || is_blank(c) || c == '#') break;
      if (c == ';') {
        if (!last_quoted) drop_rest = true;
        break;
      }
      if (c == '\'') {
        size_t end = t_.find('\'', pos_ + 1);
        if (end == std::string_view::npos) return error("unterminated quote");
        std::string_view piece = t_.substr(pos_ + 1, end - pos_ - 1);
        line_ += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
        w += piece;
        pos_ = end + 1;
        last_quoted = true;
      } else if (c == '"') {
        if (result r = double_quoted(w); !r) return r;
        last_quoted = true;
      } else if (c == '\\') {
        if (!line_join()) {
          if (pos_ + 1 < t_.size()) w += t_[pos_ + 1];
          pos_ += 2;
        }
        last_quoted = false;
      } else {
        w += c;
        ++pos_;
        last_quoted = false;
      }
    }
    return result::ok();
  }

  result double_quoted(std::string& w) {
    ++pos_;
    for (;;) {
      if (pos_ >= t_.size()) return error("unterminated quote");
      const char c = t_[pos_];
      if (c == '"') return ++pos_, result::ok();
      if (c == '\\') {
        if (line_join()) continue;
        if (pos_ + 1 >= t_.size()) return error("unterminated quote");
        w += t_[pos_ + 1];
        pos_ += 2;
        continue;
      }
      if (c == '\n') ++line_;
      w += c;
      ++pos_;
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  int line_ = 1;
  bool after_separator_ = false;
};

bool is_keyword(const std::string& w, const char* full) { return w == full || w == std::string(1, full[0]); }

void set_string(section& s, const std::string& name, const std::string& value) {
  if (value.empty()) return;  // an empty option value creates nothing
  if (option* o = s.find(name)) {
    o->is_list = false;
    o->values.assign(1, value);
  } else {
    s.options.push_back({name, false, {value}});
  }
}

void add_item(section& s, const std::string& name, const std::string& value) {
  if (option* o = s.find(name)) {
    o->is_list = true;
    o->values.push_back(value);
  } else {
    s.options.push_back({name, true, {value}});
  }
}

result apply_config(package& pkg, section*& cur, const std::vector<std::string>& w) {
  if (w.size() < 2 || w.size() > 3) return result::fail("config takes a type and a name");
  if (!valid_type(w[1])) return result::fail("bad section type");
  const std::string name = w.size() == 3 ? w[2] : std::string();
  if (!name.empty() && !valid_name(name)) return result::fail("bad section name");
  if (section* old = pkg.find(name)) {
    if (old->type != w[1]) return result::fail("section " + name + " redefined with another type");
    cur = old;
    return result::ok();
  }
  pkg.sections.push_back({w[1], name, {}});
  cur = &pkg.sections.back();
  return result::ok();
}

result apply(package& pkg, section*& cur, const std::vector<std::string>& w) {
  const std::string& kw = w[0];
  if (is_keyword(kw, "package")) {
    return w.size() == 2 ? result::ok() : result::fail("package takes one name");
  }
  if (is_keyword(kw, "config")) return apply_config(pkg, cur, w);
  const bool is_opt = is_keyword(kw, "option");
  if (!is_opt && !is_keyword(kw, "list")) return result::fail("invalid command");
  if (!cur) return result::fail("option outside a section");
  if (w.size() < 2 || w.size() > 3) return result::fail("too many arguments");
  if (!valid_name(w[1])) return result::fail("bad option name");
  const std::string value = w.size() == 3 ? w[2] : std::string();
  if (is_opt)
    set_string(*cur, w[1], value);
  else
    add_item(*cur, w[1], value);
  return result::ok();
}

// Types made only of these characters are written bare; any other is quoted
// so that it reads back as the same text.
bool bare_safe(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-.:/+@%=,").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace

result parse(std::string_view text, package& out) {
  out = package{};
  lexer lx(text);
  section* cur = nullptr;
  std::vector<std::string> words;
  bool separated = false;
  while (!lx.done()) {
    const int line = lx.line();
    if (result r = lx.next(words, separated); !r) return r;
    if (words.empty()) {
      if (separated) return result::fail("line " + std::to_string(line) + ": empty command after ';'");
      continue;
    }
    if (result r = apply(out, cur, words); !r)
      return result::fail("line " + std::to_string(line) + ": " + r.context());
  }
  return result::ok();
}

std::string quote(std::string_view value) {
  std::string q = "'";
  for (char c : value) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string serialize(const package& pkg) {
  std::string out;
  for (const section& s : pkg.sections) {
    out += "\nconfig ";
    out += bare_safe(s.type) ? s.type : quote(s.type);
    if (!s.name.empty()) out += " " + quote(s.name);
    out += '\n';
    for (const option& o : s.options) {
      for (const std::string& v : o.values) {
        out += o.is_list ? "\tlist " : "\toption ";
        out += o.name + " " + quote(v) + "\n";
      }
    }
  }
  return out + "\n";
}

namespace {
constexpr size_t k_max_file = 4u << 20;  // far above any configuration file
}

std::optional<package> load(std::string_view path) {
  std::optional<std::string> text = io::read_file(path, k_max_file + 1);
  if (!text || text->size() > k_max_file) return std::nullopt;
  if (text->find('\0') != std::string::npos) return std::nullopt;
  package pkg;
  if (!parse(*text, pkg)) return std::nullopt;
  return pkg;
}

bool save(std::string_view path, const package& pkg) {
  return io::write_file_atomic(path, serialize(pkg), 0644);
}

}  // namespace velkor::uci
