// The simulator's UCI reader and writer; see uci_lite.h.
#include "core/uci_lite.h"

#include "core/files.h"

namespace velkor::sim::uci {

namespace {

// Splits one line into words with the quoting rules of the format; false on
// an unterminated quote. A '#' outside quotes ends the line.
bool split_words(std::string_view line, std::vector<std::string>& words) {
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      // Set at the opening quote, so '' still yields a word, an empty one. Text touching the
      // quotes joins the same word: a'b c'd reads as ab cd.
      in_word = true;
      for (; j < line.size() && line[j] != c; ++j) {
        // A backslash escapes the next character between double quotes; between single quotes it
        // is an ordinary character.
        if (c == '"' && line[j] == '\\' && j + 1 < line.size()) ++j;
        cur += line[j];
      }
      if (j >= line.size()) return false;
      i = j;
    } else if (c == '#') {
      break;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
    } else {
      // Outside quotes the character after a backslash is taken literally, so the \' that quoted()
      // writes reads back as a quote. A backslash that ends the line is kept.
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return true;
}

// Keeps one entry per name within a section, at the place where the name first appeared: option a
// 1, list a 2, option a 3 takes the values from [1] to [1, 2] to [3].
void add_option(section& s, const std::string& name, const std::string& value, bool list) {
  for (auto& o : s.options) {
    if (o.name != name) continue;
    if (list) o.values.push_back(value);  // option then list makes a list [old, new]
    else o.values = {value};              // a later option replaces in place
    o.is_list = list;
    return;
  }
  s.options.push_back({name, {value}, list});
}

}  // namespace

const option* section::find(std::string_view opt) const {
  for (const auto& o : options)
    if (o.name == opt) return &o;
  return nullptr;
}

const section* file::find(std::string_view name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<std::string> file::get(std::string_view sec, std::string_view opt) const {
  const section* s = find(sec);
  const option* o = s ? s->find(opt) : nullptr;
  if (!o || o->values.empty()) return std::nullopt;
  return o->values.front();
}

// Works line by line and acts on the first word. A line it cannot follow also discards the
// sections read before it, so the caller gets an empty file and not half of one.
file parse(std::string_view text) {
  file f;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() : nl + 1;
    std::vector<std::string> w;
    if (!split_words(line, w)) return {};
    if (w.empty()) continue;
    const std::string& kw = w[0];
    if (kw == "config" || kw == "c") {
      if (w.size() < 2) return {};
      f.sections.push_back({w[1], w.size() > 2 ? w[2] : std::string(), {}});
    } else if (kw == "option" || kw == "o" || kw == "list" || kw == "l") {
      if (f.sections.empty() || w.size() < 2) return {};
      bool is_option = kw == "option" || kw == "o";
      // An earlier value of the same name survives such a line. A list line without a value, by
      // contrast, adds an empty item.
      if (is_option && (w.size() < 3 || w[2].empty())) continue;  // an empty value creates nothing
      add_option(f.sections.back(), w[1], w.size() > 2 ? w[2] : std::string(), kw[0] == 'l');
    } else if (kw != "package" && kw != "p") {
      return {};
    }
  }
  return f;
}

// Nothing means that the text could not be read; a malformed file comes back as a file without
// sections.
std::optional<file> load(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return parse(*text);
}

namespace {
// A quote inside the value closes the string, follows escaped and reopens it: it's becomes
// 'it'\''s', which split_words joins into one word again.
std::string quoted(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

writer& writer::section(std::string_view type, std::string_view name) {
  text_ += "\nconfig " + std::string(type);
  if (!name.empty()) text_ += " " + quoted(name);
  text_ += "\n";
  return *this;
}

writer& writer::option(std::string_view name, std::string_view value) {
  // An empty value is left out, in step with parse, which drops it too; list() does write empty
  // items.
  if (!value.empty()) text_ += "\toption " + std::string(name) + " " + quoted(value) + "\n";
  return *this;
}

writer& writer::option(std::string_view name, long value) {
  return option(name, std::to_string(value));
}

writer& writer::list(std::string_view name, std::string_view value) {
  text_ += "\tlist " + std::string(name) + " " + quoted(value) + "\n";
  return *this;
}

}  // namespace velkor::sim::uci
