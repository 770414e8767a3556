/*
 * Reads an XML index into a map from resource name to the methods it grants, and looks up single
 * permissions in that map. Lone ampersands are escaped first, then one forward scan goes from "<"
 * to "<" and hands each construct to a handler that moves the shared position past it or returns
 * an error that ends the scan. Resources are recognised by nesting depth alone, so the names of
 * the two enclosing elements do not matter.
 */
#include "vrk/conn_webservice/index.hpp"

namespace vrk::conn_webservice {

namespace {

// Explicit ranges do not depend on the locale and accept a negative char, such as a UTF-8 byte
// where char is signed, which std::isalnum must not be given.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A "&" keeps its meaning only when it opens a short reference such as &amp; or &#8217;.
std::string escape_lone_ampersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    // One to eight characters must stand between "&" and ";": "&;" is escaped, "&eacute;" with its
    // six is kept. The npos test comes first because the subtraction means nothing without a
    // semicolon.
    bool reference = semi != std::string_view::npos && semi - i - 1 >= 1 && semi - i - 1 <= 8;
    // One character outside "#", letters and digits is enough to refuse, so in "A & B;" the space
    // makes the ampersand a lone one.
    for (std::size_t j = i + 1; reference && j < semi; ++j)
      reference = text[j] == '#' || is_ascii_alnum(text[j]);
    out += reference ? "&" : "&amp;";
  }
  return out;
}

struct XmlError {
  std::string message;
};

// Single-use scanner: the position, depth and open elements carry over from one handler to the
// next and are not reset by run.
class IndexReader {
public:
  explicit IndexReader(std::string_view text) : s_(text) {}

  // Each handler starts with pos_ on "<" and must leave it further on when it succeeds, or this
  // loop would not end. Text between tags is jumped over.
  std::optional<XmlError> run(WebserviceIndex& index) {
    while (pos_ < s_.size()) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) break;  // trailing text
      pos_ = lt;
      std::optional<XmlError> e;
      // Order matters: comments and CDATA also begin with "<!", so they are tested before the
      // general declaration.
      if (s_.substr(pos_).starts_with("<!--")) e = skip_past("-->", "comment not closed");
      else if (s_.substr(pos_).starts_with("<![CDATA[")) e = skip_past("]]>", "CDATA not closed");
      else if (s_.substr(pos_).starts_with("<!")) e = skip_declaration();
      else if (s_.substr(pos_).starts_with("<?")) e = skip_past("?>", "processing instruction not closed");
      else if (s_.substr(pos_).starts_with("</")) e = end_tag();
      else e = start_tag(index);
      if (e) return e;
    }
    return std::nullopt;
  }

private:
  // The position is a byte offset in the escaped text, so each ampersand escaped before it shifts
  // it by four.
  XmlError error_at(std::string_view what, std::size_t at) const {
    return XmlError{std::string(what) + " at position " + std::to_string(at)};
  }

  std::optional<XmlError> skip_past(std::string_view end, std::string_view what) {
    const std::size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return error_at(what, pos_);
    pos_ = at + end.size();
    return std::nullopt;
  }

  // <!DOCTYPE …> with an internal subset in brackets; never interpreted.
  std::optional<XmlError> skip_declaration() {
    // Kept because pos_ is at the end of the text when the error is built.
    const std::size_t start = pos_;
    int brackets = 0;
    char quote = 0;
    for (pos_ += 2; pos_ < s_.size(); ++pos_) {
      const char c = s_[pos_];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        // In <!DOCTYPE p [<!ENTITY e "boom">]> the first ">" is met with one bracket open and
        // passed over; the last one ends the declaration. Quoted brackets and ">" do not count.
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ++pos_;
        return std::nullopt;
      }
    }
    return error_at("declaration not closed", start);
  }

  // May return an empty view without moving, when pos_ is already on a delimiter; callers must
  // handle that to make progress.
  std::string_view read_name() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/' &&
           s_[pos_] != '=' && s_[pos_] != '<')
      ++pos_;
    return s_.substr(start, pos_ - start);
  }
  void skip_spaces() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  std::optional<XmlError> end_tag() {
    const std::size_t start = pos_;
    pos_ += 2;
    const std::string_view name = read_name();
    skip_spaces();
    if (pos_ >= s_.size() || s_[pos_] != '>') return error_at("end tag not closed", start);
    ++pos_;
    if (open_.empty())
      return error_at("unexpected end tag `</" + std::string(name) + ">`", start);
    // Elements must close in reverse order of opening, with names compared exactly, including case
    // and prefix.
    if (open_.back() != name)
      return error_at("expected `</" + open_.back() + ">`, but `</" + std::string(name) +
                          ">` was found",
                      start);
    open_.pop_back();
    if (depth_ > 0) --depth_;
    return std::nullopt;
  }

  std::optional<XmlError> start_tag(WebserviceIndex& index) {
    const std::size_t start = pos_;
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) return error_at("element name expected", start);
    std::vector<std::string> methods;
    for (;;) {
      skip_spaces();
      if (pos_ >= s_.size()) return error_at("tag not closed", start);
      const char c = s_[pos_];
      if (c == '>' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>')) {
        const bool empty = c == '/';
        pos_ += empty ? 2 : 1;
        // depth_ does not yet count this tag: in <p><api><a/> it is 0 at p, 1 at api and 2 at a. A
        // repeated name replaces the earlier list instead of merging with it.
        if (depth_ == 2) index.resources.insert_or_assign(std::string(name), std::move(methods));
        // A self-closing element has no end tag to pop it, so it is not recorded as open.
        if (!empty) {
          open_.emplace_back(name);
          ++depth_;
        }
        return std::nullopt;
      }
      // Checked before read_name, which stops on "<" and would have it skipped as a stray
      // character.
      if (c == '<') return error_at("unexpected `<` inside a tag", pos_);
      const std::string_view attr = read_name();
      if (attr.empty()) {  // a stray "/" or "=": not an attribute we can read
        ++pos_;
        continue;
      }
      skip_spaces();
      if (pos_ >= s_.size() || s_[pos_] != '=') continue;  // no value: skipped
      ++pos_;
      skip_spaces();
      if (pos_ >= s_.size()) return error_at("tag not closed", start);
      const char q = s_[pos_];
      if (q != '"' && q != '\'') {  // unquoted value: skipped
        while (pos_ < s_.size() && !is_space(s_[pos_]) && s_[pos_] != '>') ++pos_;
        continue;
      }
      const std::size_t close = s_.find(q, pos_ + 1);
      if (close == std::string_view::npos) return error_at("attribute value not closed", pos_);
      // Only the exact lowercase "true" grants a method; methods keep the order of their
      // attributes.
      if (s_.substr(pos_ + 1, close - pos_ - 1) == "true") methods.emplace_back(attr);
      pos_ = close + 1;
    }
  }

  // A view: the text given to the constructor must outlive the reader.
  std::string_view s_;
  std::size_t pos_ = 0;
  // Moves in step with open_, so it equals the number of open elements.
  int depth_ = 0;
  std::vector<std::string> open_;
};

}  // namespace

base::Result<WebserviceIndex> parse_webservice_index(std::string_view text) {
  // Must stay a named local, since the reader only views it; names are copied into the index
  // before it goes.
  const std::string escaped = escape_lone_ampersands(text);
  WebserviceIndex index;
  if (auto e = IndexReader(escaped).run(index))
    return base::fail(base::AppError::server("index Webservice illisible : " + e->message));
  return index;
}

// Returns nothing when the method is granted. An unknown resource and an ungranted method give the
// same form, such as "products : put".
std::optional<std::string> missing_permission_item(const WebserviceIndex& index,
                                                   std::string_view resource,
                                                   std::string_view method) {
  if (const auto it = index.resources.find(resource); it != index.resources.end()) {
    for (const auto& m : it->second)
      if (m == method) return std::nullopt;
  }
  std::string item(resource);
  item += " : ";
  item += method;
  return item;
}

}  // namespace vrk::conn_webservice
