#include "vrk/base/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <string>

namespace vrk::base {
namespace {

using U128 = Decimal::Mantissa;

constexpr U128 limit96 = static_cast<U128>(1) << 96;  // first mantissa that does not fit

// (hi:lo) / d with hi < d, in one hardware division where there is one; the generic
// 128-bit division of the compiler's runtime is several times slower.
inline std::uint64_t div_128_by_64(std::uint64_t hi, std::uint64_t lo, std::uint64_t d, std::uint64_t& rem) {
#if defined(__x86_64__)
  std::uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  rem = r;
  return q;
#else
  const U128 t = (static_cast<U128>(hi) << 64) | lo;
  const U128 q = t / d;
  rem = static_cast<std::uint64_t>(t - q * d);
  return static_cast<std::uint64_t>(q);
#endif
}

constexpr std::uint64_t pow10_u64(unsigned n) {
  std::uint64_t p = 1;
  for (unsigned i = 0; i < n; ++i) p *= 10;
  return p;
}

AppError overflow_error() { return AppError::validation("nombre décimal hors limites"); }

// A 192-bit unsigned integer: wide enough for a product of two mantissas, or a mantissa
// widened by 10^28.
struct U192 {
  std::uint64_t w[3] = {0, 0, 0};

  static U192 from(U128 v) {
    U192 r;
    r.w[0] = static_cast<std::uint64_t>(v);
    r.w[1] = static_cast<std::uint64_t>(v >> 64);
    return r;
  }
  bool is_zero() const { return (w[0] | w[1] | w[2]) == 0; }
  bool fits96() const { return w[2] == 0 && (w[1] >> 32) == 0; }
  U128 low128() const { return (static_cast<U128>(w[1]) << 64) | w[0]; }

  // Callers keep the true result below 2^192.
  void mul_small(std::uint64_t m) {
    U128 carry = 0;
    for (auto& limb : w) {
      const U128 t = static_cast<U128>(limb) * m + carry;
      limb = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  void mul_pow10(unsigned n) {
    while (n > 0) {
      const unsigned k = std::min(n, 19u);
      mul_small(pow10_u64(k));
      n -= k;
    }
  }
  std::uint64_t div_small(std::uint64_t d) {
    std::uint64_t r = 0;
    for (int i = 2; i >= 0; --i) {
      std::uint64_t rem = 0;
      w[i] = div_128_by_64(r, w[i], d, rem);  // r < d
      r = rem;
    }
    return r;
  }
  void add(const U192& o) {
    U128 carry = 0;
    for (int i = 0; i < 3; ++i) {
      const U128 t = static_cast<U128>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }
  void sub(const U192& o) {  // *this >= o
    std::uint64_t borrow = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t a = w[i], b = o.w[i];
      const std::uint64_t d = a - b - borrow;
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      w[i] = d;
    }
  }
  friend std::strong_ordering operator<=>(const U192& a, const U192& b) {
    for (int i = 2; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return std::strong_ordering::equal;
  }
};

// What lies beyond the last kept digit, relative to one unit of it.
enum class Tail : std::uint8_t { Zero, BelowHalf, Half, AboveHalf };

Tail tail_of(unsigned first_dropped_digit, bool rest_nonzero) {
  if (first_dropped_digit == 0 && !rest_nonzero) return Tail::Zero;
  if (first_dropped_digit < 5) return Tail::BelowHalf;
  if (first_dropped_digit == 5 && !rest_nonzero) return Tail::Half;
  return Tail::AboveHalf;
}

// Whether the kept magnitude goes up by one unit.
bool rounds_up(RoundingStrategy s, Tail tail, bool kept_is_odd, bool negative) {
  if (tail == Tail::Zero) return false;
  switch (s) {
    case RoundingStrategy::MidpointNearestEven:
      return tail == Tail::AboveHalf || (tail == Tail::Half && kept_is_odd);
    case RoundingStrategy::MidpointAwayFromZero:
      return tail == Tail::AboveHalf || tail == Tail::Half;
    case RoundingStrategy::MidpointTowardZero:
      return tail == Tail::AboveHalf;
    case RoundingStrategy::ToZero:
      return false;
    case RoundingStrategy::AwayFromZero:
      return true;
    case RoundingStrategy::ToNegativeInfinity:
      return negative;
    case RoundingStrategy::ToPositiveInfinity:
      return !negative;
  }
  return false;
}

// Drops digits of `m` (scale `scale`) until it fits 96 bits, 28 decimals and `max_keep`
// decimals, rounding once at the end. nullopt when the integer part alone does not fit.
struct Reduced {
  U128 mantissa;
  std::uint32_t scale;
};
std::optional<Reduced> reduce(U192 m, std::uint32_t scale, bool negative, RoundingStrategy s,
                              std::uint32_t max_keep = Decimal::max_scale) {
  const std::uint32_t keep = std::min(max_keep, Decimal::max_scale);
  for (;;) {
    bool dropped = false, rest_nonzero = false;
    unsigned first = 0;
    // Digits the scale forces out, all but the last, go in steps of up to 19.
    for (std::uint32_t n = scale > keep ? scale - keep : 0; n > 1;) {
      const unsigned k = std::min(n - 1, 19u);
      if (m.div_small(pow10_u64(k)) != 0) rest_nonzero = true;
      scale -= k;
      n -= k;
    }
    while (!m.fits96() || scale > keep) {
      if (scale == 0) return std::nullopt;
      if (dropped && first != 0) rest_nonzero = true;
      first = static_cast<unsigned>(m.div_small(10));
      dropped = true;
      --scale;
    }
    if (!dropped) return Reduced{m.low128(), scale};
    const Tail tail = tail_of(first, rest_nonzero);
    if (rounds_up(s, tail, (m.w[0] & 1) != 0, negative)) m.add(U192::from(1));
    if (m.fits96()) return Reduced{m.low128(), scale};
    // Rounding up reached 2^96 exactly; drop one more digit of that exact value.
  }
}

void append_u128(std::string& out, U128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(p, buf + sizeof buf);
}

// The digits of a decimal text with the position of its point, before any rounding.
struct DigitText {
  std::string digits;     // without sign, point or underscores
  std::int64_t point = 0; // digits before the point; may be < 0 or > digits.size()
  std::int64_t scale = 0; // decimals the text carries (may exceed 28)
  bool negative = false;
};

// Step 1 of the grammar: sign, digits, at most one point, "_" only between digits.
std::optional<DigitText> plain_digits(std::string_view t) {
  DigitText d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    d.negative = t[i] == '-';
    ++i;
  }
  bool seen_point = false;
  std::int64_t after_point = 0;
  d.digits.reserve(t.size());
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      d.digits += c;
      if (seen_point) ++after_point;
    } else if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
    } else if (c == '_') {
      // Between digits: a digit before the run of underscores and one after it.
      const bool digit_before = i > 0 && ((t[i - 1] >= '0' && t[i - 1] <= '9') || t[i - 1] == '_');
      std::size_t j = i;
      while (j < t.size() && t[j] == '_') ++j;
      const bool digit_after = j < t.size() && t[j] >= '0' && t[j] <= '9';
      if (!digit_before || !digit_after) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (d.digits.empty()) return std::nullopt;
  d.scale = after_point;
  d.point = static_cast<std::int64_t>(d.digits.size()) - after_point;
  return d;
}

// Steps 2, 3 and 5: at most 28 decimals and as many as the mantissa holds, the next digit
// rounding the last kept one up when it is 5 to 9; the integer part must fit 96 bits.
std::optional<Decimal> from_digit_text(const DigitText& d) {
  const auto digit_at = [&](std::int64_t k) -> unsigned {  // k: index in the infinite string
    if (k < 0 || k >= static_cast<std::int64_t>(d.digits.size())) return 0;
    return static_cast<unsigned>(d.digits[static_cast<std::size_t>(k)] - '0');
  };
  // Integer part.
  U128 int_part = 0;
  const std::size_t first_nonzero = d.digits.find_first_not_of('0');
  if (first_nonzero != std::string::npos) {
    const auto first = static_cast<std::int64_t>(first_nonzero);
    if (d.point - first > 29) return std::nullopt;  // at least 10^29, beyond 2^96
    for (std::int64_t k = first; k < d.point; ++k) {
      int_part = int_part * 10 + digit_at(k);
      if (int_part >= limit96) return std::nullopt;
    }
  }
  const std::int64_t wanted = std::min<std::int64_t>(d.scale, Decimal::max_scale);
  // The most decimals the mantissa holds next to this integer part.
  std::int64_t kept = 0;
  U128 m = int_part;
  while (kept < wanted) {
    const U128 next = m * 10 + digit_at(d.point + kept);
    if (next >= limit96) break;
    m = next;
    ++kept;
  }
  for (;;) {
    U128 v = m;
    if (digit_at(d.point + kept) >= 5) ++v;
    if (v < limit96) return Decimal::from_parts(v, static_cast<std::uint32_t>(kept), d.negative);
    if (kept == 0) return std::nullopt;
    --kept;  // the carry needs one more bit: keep one decimal fewer
    m /= 10;
  }
}

}  // namespace

Decimal::Decimal(Mantissa m, std::uint32_t scale, bool negative)
    : lo_(static_cast<std::uint64_t>(m)),
      hi_(static_cast<std::uint32_t>(m >> 64)),
      scale_(static_cast<std::uint8_t>(scale)),
      negative_(negative && m != 0) {}

Decimal Decimal::from_int(std::int64_t v) {
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return Decimal(mag, 0, neg);
}

Decimal Decimal::from_uint(std::uint64_t v) { return Decimal(v, 0, false); }

std::optional<Decimal> Decimal::from_parts(Mantissa mantissa, std::uint32_t scale, bool negative) {
  if (mantissa >= limit96 || scale > max_scale) return std::nullopt;
  return Decimal(mantissa, scale, negative);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  // The usual text, a sign and at most 19 digits around at most one point, is its digits
  // and its decimals as they stand: nothing to round, no buffer.
  {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
    std::uint64_t m = 0;
    std::uint32_t digits = 0, point = UINT32_MAX;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        m = m * 10 + static_cast<unsigned>(c - '0');
        if (++digits > 19) break;
      } else if (c == '.' && point == UINT32_MAX) {
        point = digits;
      } else {
        break;
      }
    }
    if (i == text.size() && digits > 0) return Decimal(m, point == UINT32_MAX ? 0 : digits - point, negative);
  }
  if (auto plain = plain_digits(text)) {
    if (auto v = from_digit_text(*plain)) return v;
  }
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  auto mant = plain_digits(text.substr(0, e));
  if (!mant) return std::nullopt;
  std::string_view exp_text = text.substr(e + 1);
  bool exp_neg = false;
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
    exp_neg = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty()) return std::nullopt;
  std::int64_t exp = 0;
  for (const char c : exp_text) {
    if (c < '0' || c > '9') return std::nullopt;
    exp = std::min<std::int64_t>(exp * 10 + (c - '0'), 1'000'000'000);  // far past any limit
  }
  if (exp_neg) exp = -exp;
  mant->point += exp;
  mant->scale = std::max<std::int64_t>(0, mant->scale - exp);
  return from_digit_text(*mant);
}

void Decimal::append_to(std::string& out) const {
  if (negative_) out += '-';
  std::string digits;
  append_u128(digits, mantissa());
  if (scale_ == 0) {
    out += digits;
    return;
  }
  if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
  const std::size_t int_len = digits.size() - scale_;
  out.append(digits, 0, int_len);
  out += '.';
  out.append(digits, int_len, std::string::npos);
}

std::string Decimal::to_string() const {
  std::string s;
  append_to(s);
  return s;
}

Decimal Decimal::operator-() const { return Decimal(mantissa(), scale_, !negative_); }
Decimal Decimal::abs() const { return Decimal(mantissa(), scale_, false); }

Result<Decimal> Decimal::add(const Decimal& o) const {
  if (o.is_zero()) return *this;
  if (is_zero()) return o;
  const std::uint32_t scale = std::max(scale_, o.scale_);
  if (hi_ == 0 && o.hi_ == 0 && scale - std::min(scale_, o.scale_) <= 18) {
    // Both mantissas below 2^64 and at most 10^18 apart in scale: exact in 128 bits.
    const U128 a = static_cast<U128>(lo_) * pow10_u64(scale - scale_);
    const U128 b = static_cast<U128>(o.lo_) * pow10_u64(scale - o.scale_);
    bool neg = negative_;
    U128 m;
    if (negative_ == o.negative_) {
      m = a + b;
    } else if (a >= b) {
      m = a - b;
    } else {
      m = b - a;
      neg = o.negative_;
    }
    if (m < limit96) return Decimal(m, scale, neg);
  }
  U192 a = U192::from(mantissa()), b = U192::from(o.mantissa());
  a.mul_pow10(scale - scale_);
  b.mul_pow10(scale - o.scale_);
  bool neg = negative_;
  if (negative_ == o.negative_) {
    a.add(b);
  } else if (a >= b) {
    a.sub(b);
  } else {
    b.sub(a);
    a = b;
    neg = o.negative_;
  }
  const auto r = reduce(a, scale, neg, RoundingStrategy::MidpointNearestEven);
  if (!r) return fail(overflow_error());
  return Decimal(r->mantissa, r->scale, neg);
}

Result<Decimal> Decimal::sub(const Decimal& o) const { return add(-o); }

Result<Decimal> Decimal::mul(const Decimal& o) const {
  const bool neg = negative_ != o.negative_;
  if (hi_ == 0 && o.hi_ == 0 && scale_ + o.scale_ <= max_scale) {
    const U128 m = static_cast<U128>(lo_) * o.lo_;  // exact: both below 2^64
    if (m < limit96) return Decimal(m, scale_ + o.scale_, neg);
  }
  U192 p = U192::from(mantissa());
  U192 hi = p;
  const U128 m = o.mantissa();
  p.mul_small(static_cast<std::uint64_t>(m));
  hi.mul_small(static_cast<std::uint64_t>(m >> 64));  // < 2^128: room for the shift below
  U192 shifted;
  shifted.w[1] = hi.w[0];
  shifted.w[2] = hi.w[1];
  p.add(shifted);
  const auto r = reduce(p, scale_ + o.scale_, neg, RoundingStrategy::MidpointNearestEven);
  if (!r) return fail(overflow_error());
  return Decimal(r->mantissa, r->scale, neg);
}

Result<Decimal> Decimal::div(const Decimal& o) const {
  if (o.is_zero()) return fail(AppError::validation("division par zéro"));
  const bool neg = negative_ != o.negative_;
  const U128 d = o.mantissa();
  U128 q, r;
  if (hi_ == 0 && o.hi_ == 0) {  // the common case: one 64-bit division
    q = lo_ / o.lo_;
    r = lo_ % o.lo_;
  } else {
    q = mantissa() / d;
    r = mantissa() - q * d;
  }
  std::int64_t scale = static_cast<std::int64_t>(scale_) - o.scale_;
  // A divisor with more decimals than the dividend: the quotient's integer digits go on.
  for (; scale < 0; ++scale) {
    const U128 t = r * 10;
    q = q * 10 + t / d;
    r = t % d;
    if (q >= limit96) return fail(overflow_error());
  }
  if (q >= limit96) return fail(overflow_error());
  // Up to 9 digits per step while they fit (r < 2^96, so r * 10^9 < 2^126).
  while (r != 0 && scale < static_cast<std::int64_t>(max_scale)) {
    const auto k = static_cast<unsigned>(std::min<std::int64_t>(9, max_scale - scale));
    const U128 p = pow10_u64(k);
    const U128 t = r * p;
    U128 digits;
    U128 rest;
    if ((d >> 64) == 0) {  // r < d, so t's high half is below d too
      std::uint64_t rem = 0;
      digits = div_128_by_64(static_cast<std::uint64_t>(t >> 64), static_cast<std::uint64_t>(t),
                             static_cast<std::uint64_t>(d), rem);
      rest = rem;
    } else {
      digits = t / d;
      rest = t - digits * d;
    }
    const U128 next = q * p + digits;
    if (next >= limit96) break;  // the last digits go one by one below
    q = next;
    r = rest;
    scale += k;
    // Digits after the quotient became exact are zeros; the last exact one is not.
    for (unsigned i = 0; r == 0 && i < k && q % 10 == 0; ++i) {
      q /= 10;
      --scale;
    }
  }
  while (r != 0 && scale < static_cast<std::int64_t>(max_scale)) {
    const U128 t = r * 10;
    const U128 next = q * 10 + t / d;
    if (next >= limit96) break;
    q = next;
    r = t % d;
    ++scale;
  }
  Tail tail = Tail::Zero;
  if (r != 0) {
    const U128 twice = r * 2;
    tail = twice < d ? Tail::BelowHalf : twice == d ? Tail::Half : Tail::AboveHalf;
  }
  if (rounds_up(RoundingStrategy::MidpointNearestEven, tail, (q & 1) != 0, neg)) ++q;
  if (q >= limit96) {  // the carry reached 2^96: one decimal fewer
    if (scale == 0) return fail(overflow_error());
    const unsigned last = static_cast<unsigned>(q % 10);
    q /= 10;
    --scale;
    if (rounds_up(RoundingStrategy::MidpointNearestEven, tail_of(last, false), (q & 1) != 0, neg)) ++q;
  }
  return Decimal(q, static_cast<std::uint32_t>(scale), neg);
}

Decimal Decimal::round_dp(std::uint32_t places, RoundingStrategy strategy) const {
  if (scale_ <= places) return *this;
  // At most 28 digits go (10^28 < 2^94): one 128-bit division gives the kept digits and
  // the rest, instead of reduce()'s steps. Dropping a digit leaves room for the carry.
  U128 unit = 1;
  for (std::uint32_t i = places; i < scale_; ++i) unit *= 10;
  U128 kept, rest;
  if (hi_ == 0 && unit <= UINT64_MAX) {
    kept = lo_ / static_cast<std::uint64_t>(unit);
    rest = lo_ % static_cast<std::uint64_t>(unit);
  } else {
    kept = mantissa() / unit;
    rest = mantissa() - kept * unit;
  }
  const Tail tail = rest == 0          ? Tail::Zero
                    : 2 * rest < unit  ? Tail::BelowHalf
                    : 2 * rest == unit ? Tail::Half
                                       : Tail::AboveHalf;
  if (rounds_up(strategy, tail, (kept & 1) != 0, negative_)) ++kept;
  return Decimal(kept, places, negative_);
}

Result<Decimal> Decimal::with_scale(std::uint32_t places, RoundingStrategy strategy) const {
  if (places > max_scale) return fail(overflow_error());
  if (places <= scale_) return round_dp(places, strategy);
  U192 m = U192::from(mantissa());
  m.mul_pow10(places - scale_);
  if (!m.fits96()) return fail(overflow_error());
  return Decimal(m.low128(), places, negative_);
}

Decimal Decimal::normalized() const {
  U128 m = mantissa();
  std::uint32_t s = scale_;
  while (s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  return Decimal(m, s, negative_);
}

double Decimal::to_double() const {
  const std::string text = to_string();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  const std::uint32_t scale = std::max(a.scale_, b.scale_);
  if (a.hi_ == 0 && b.hi_ == 0 && scale - std::min(a.scale_, b.scale_) <= 19) {
    const U128 x = static_cast<U128>(a.lo_) * pow10_u64(scale - a.scale_);
    const U128 y = static_cast<U128>(b.lo_) * pow10_u64(scale - b.scale_);
    const auto mag = x <=> y;
    return a.negative_ ? 0 <=> mag : mag;
  }
  U192 x = U192::from(a.mantissa()), y = U192::from(b.mantissa());
  x.mul_pow10(scale - a.scale_);
  y.mul_pow10(scale - b.scale_);
  const auto mag = x <=> y;
  return a.negative_ ? 0 <=> mag : mag;
}

}  // namespace vrk::base
