#include "vrk/base/known_secrets.hpp"

#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "vrk/base/encode.hpp"

namespace vrk::base {
namespace {

constexpr std::string_view kToken = "[jeton]";
constexpr std::size_t kMinValue = 4;

struct Form {
  std::string text;
  bool base64 = false;  // found inside a base64 run, which goes whole
  bool value = false;   // the value itself
};

struct Registry {
  std::mutex m;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::vector<Form>> forms;
  std::vector<std::uint64_t> kept;  // never released
};

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}

Registry& registry() {
  static Registry r;
  return r;
}

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// The value's percent-encodings: ours, RFC 3986's unreserved set and the page's
// encodeURIComponent, each with upper- and lower-case digits, and "+" for a blank.
void add_percent_forms(std::string_view value, std::vector<Form>& out) {
  for (std::string_view keep : {"", "~", "~!*'()"})
    for (bool lower : {false, true})
      for (bool plus : {false, true}) out.push_back({percent_encode(value, {keep, lower, plus})});
}

// Inside base64 the value's characters depend on where it starts within a group of three
// bytes: for each of the three starts, the characters made of its bits alone, in the
// standard and the URL alphabet.
void add_base64_forms(std::string_view value, std::vector<Form>& out) {
  for (std::size_t lead = 0; lead < 3; ++lead) {
    std::string bytes(lead, '\0');
    bytes += value;
    std::string encoded = base64_encode(bytes);
    const std::size_t whole = bytes.size() * 8 / 6;  // characters of known bits only
    const std::size_t first = (lead * 8 + 5) / 6;    // past those touched by the lead
    std::string form = encoded.substr(first, whole - first);
    wipe(bytes);
    wipe(encoded);
    std::string url = form;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    out.push_back({std::move(form), true});
    out.push_back({std::move(url), true});
  }
}

std::vector<Form> forms_of(std::string_view value) {
  std::vector<Form> forms{{std::string(value), false, true}};
  add_percent_forms(value, forms);
  add_base64_forms(value, forms);
  // Longest first, so a form is not cut up by a shorter one inside it.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const auto& a, const auto& b) { return a.text.size() > b.text.size(); });
  forms.erase(
      std::unique(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.text == b.text; }),
      forms.end());
  return forms;
}

}  // namespace

KnownSecret::KnownSecret(std::string_view value) {
  if (value.size() < kMinValue) return;
  auto forms = forms_of(value);
  Registry& r = registry();
  std::lock_guard lock(r.m);
  id_ = r.next++;
  r.forms.emplace(id_, std::move(forms));
}

void keep_secret_known(std::string_view value) {
  if (value.size() < kMinValue) return;
  auto forms = forms_of(value);
  Registry& r = registry();
  std::lock_guard lock(r.m);
  for (const auto id : r.kept)
    for (const auto& form : r.forms[id])
      if (form.value && form.text == value) {
        for (auto& f : forms) wipe(f.text);
        return;
      }
  const std::uint64_t id = r.next++;
  r.forms.emplace(id, std::move(forms));
  r.kept.push_back(id);
}

KnownSecret::~KnownSecret() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.m);
  if (auto it = r.forms.find(id_); it != r.forms.end()) {
    for (auto& f : it->second) wipe(f.text);
    r.forms.erase(it);
  }
}

KnownSecret::KnownSecret(KnownSecret&& other) noexcept : id_(other.id_) {
  other.id_ = 0;
}

KnownSecret& KnownSecret::operator=(KnownSecret&& other) noexcept {
  if (this != &other) {
    KnownSecret gone(std::move(*this));
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

std::string redact_known_secrets(std::string_view text) {
  std::string out(text);
  Registry& r = registry();
  std::lock_guard lock(r.m);
  for (const auto& [id, forms] : r.forms) {
    for (const auto& form : forms) {
      if (out.find(form.text) == std::string::npos) continue;
      std::string next;
      std::size_t from = 0;
      for (auto at = out.find(form.text, from); at != std::string::npos; at = out.find(form.text, from)) {
        std::size_t begin = at, end = at + form.text.size();
        if (form.base64) {
          while (begin > from && base64_char(out[begin - 1])) --begin;
          while (end < out.size() && (base64_char(out[end]) || out[end] == '=')) ++end;
        }
        next.append(out, from, begin - from);
        next += kToken;
        from = end;
      }
      next.append(out, from);
      wipe(out);
      out = std::move(next);
    }
  }
  return out;
}

}  // namespace vrk::base
