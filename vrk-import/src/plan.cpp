// The product import plan: the file read row by row, each row matched with the cached
// catalog through indexes built once.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <span>

#include "plan_internal.hpp"
#include "vrk/base/ids.hpp"
#include "vrk/base/plan_integer.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/cells.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace {

using detail::field_label;
using detail::MultiIndex;
using detail::PlanState;
using detail::split_pieces;
using vrk::base::trim_unicode_space;

constexpr std::size_t field_count = field_infos.size();
constexpr std::size_t max_reference_chars = 64;
constexpr std::size_t max_name_chars = 128;
constexpr std::size_t max_images = 20;
constexpr std::size_t min_url_bytes = 12;
constexpr std::size_t max_url_bytes = 2000;

std::string_view key_label(MatchKey key) {
  return key == MatchKey::Reference ? "Référence" : "EAN13";
}
std::string_view key_label_lower(MatchKey key) {
  return key == MatchKey::Reference ? "référence" : "ean13";
}
Field key_field(MatchKey key) {
  return key == MatchKey::Reference ? Field::Reference : Field::Ean13;
}

std::string quoted(std::string_view label, std::string_view value, std::string_view tail) {
  return std::string(label) + " « " + std::string(value) + " »" + std::string(tail);
}

// Per column, the field it is read for (the first column of a field), else no_field.
constexpr std::uint8_t no_field = UINT8_MAX;

// The shop's combinations, none when none were fetched.
const std::vector<CombinationLookup>& combinations_of(const ImportContext& context) {
  static const std::vector<CombinationLookup> none;
  return context.combinations ? context.combinations->combinations : none;
}

// What the stretches of rows of one plan share, made before any row is planned.
struct Prepared {
  std::array<std::optional<std::size_t>, field_count> column{};
  std::vector<std::uint8_t> field_of_column;
  std::vector<MultiIndex::List> file_key_of_row;  // per row, its list of the keys index
  detail::PlanIndexes indexes;
};

// The room a stretch's plan takes before its rows: its changes are never moved as they
// grow, and pages never written are never taken.
struct StretchRoom {
  std::size_t creations = 0, changes = 0, combination_changes = 0;
};

// The indexes, and per stretch of rows cut at `cuts`, the room of its plan.
std::vector<StretchRoom> prepare(Prepared& prepared, const ImportFile& file, const Options& options,
                                 const ImportContext& context, const std::vector<std::size_t>& cuts);

// The rows from `begin` to `end` of a file, planned against the shared indexes.
class Builder {
 public:
  Builder(const ImportFile& file, const Options& options, const ImportContext& context, Prepared& prepared,
          std::size_t kept_others, std::size_t begin, std::size_t end)
      : file_(file),
        options_(options),
        prepared_(prepared),
        state_{options, context, prepared.indexes, {}, {}, true},
        kept_others_(kept_others),
        begin_(begin),
        end_(end) {}

  void reserve(const StretchRoom& room);
  // The stretch's rows into its plan: in every mode each row, else every error and missing
  // row and the first kept_others others.
  void plan_rows();
  ProductImportPlan& plan() { return state_.plan; }
  auto& planned_combinations() { return state_.planned_combinations; }
  // Once every stretch's plan is in this one: the last pass over the combinations.
  ProductImportPlan finish();
  // Kept rows that the last pass turned into errors: fewer others than asked may be kept.
  std::size_t others_lost() const { return others_lost_; }

 private:
  void plan_row(std::size_t index, ImportPlanRow& row);
  // The rows of the combination creations the last pass took out become errors.
  void refuse_creations(std::vector<CombinationCreation> refused);
  // The mapped fields of the row in field order; the first failure's message.
  std::optional<std::string> read_fields(RowValues& values) const;
  std::optional<std::string> read_field(Field f, std::string_view value, RowValues& values) const;
  // `keys` is the row's list in the keys index.
  void match(ImportPlanRow& row, const RowValues& values, MultiIndex::List keys);
  // The tax rate of the product the row would change or create under: the one its key
  // matches, the parent of the combination it matches or names, else the rate of new
  // products; none when the key or the parent matches several.
  std::optional<Decimal> tax_rate_of(MultiIndex::List keys, const RowValues& values) const;
  void update_product(ImportPlanRow& row, const RowValues& values, const ProductLookup& product);
  // Into `changes`, emptied first; the row's error. `known_images` tells whether URLs of the
  // row were left out as already imported.
  std::optional<std::string> product_changes(const RowValues& values, const ProductLookup& product,
                                             bool& known_images, std::vector<RowChange>& changes) const;
  // resolve_category, once per text of the file. Each text is one list of its index, and
  // the lists are numbered in the order they were first added.
  const std::expected<std::uint64_t, std::string>& category_of(std::string_view text) const {
    MultiIndex::List list = category_texts_.find(text);
    if (list == MultiIndex::none) {
      list = category_texts_.add(text, 0);
      resolved_.push_back(resolve_category(state_.context.categories, text));
    }
    return resolved_[list];
  }
  const std::vector<CombinationLookup>& combinations() const { return combinations_of(state_.context); }

  const ImportFile& file_;
  const Options& options_;
  const Prepared& prepared_;
  PlanState state_;
  std::size_t kept_others_, begin_, end_, others_lost_ = 0;
  std::array<std::string_view, field_count> trimmed_{};  // the row's mapped cells, trimmed
  RowValues values_;                                     // the row's, their room kept
  std::vector<RowChange> changes_;                       // the matched product's, likewise
  mutable MultiIndex category_texts_;
  // By list of category_texts_; a deque, so that an answer stays where it is.
  mutable std::deque<std::expected<std::uint64_t, std::string>> resolved_;
};

// Adds the texts that text_of(i, out) writes for i below n, answering their hash_of, as
// items i of `kind` (empty texts left out), each slot fetched a few keys ahead of its
// addition; on_list(i, list) learns each item's list.
template <class TextOf, class OnList>
void add_keys_ahead(MultiIndex& index, std::uint32_t n, std::uint8_t kind, TextOf text_of, OnList on_list) {
  // Half way, the slot fetched by then tells which list the key probably joins, whose head
  // is fetched in turn: most keys of the file join a list of the catalog.
  constexpr std::uint32_t ahead = 16, half = ahead / 2;
  std::array<std::string, ahead> texts;
  std::array<std::size_t, ahead> hashes{};
  for (std::uint32_t i = 0; i < n + ahead; ++i) {
    if (i >= ahead) {
      const std::uint32_t j = i - ahead;
      const std::string& text = texts[j % ahead];
      if (!text.empty()) on_list(j, index.add_hashed(text, hashes[j % ahead], j, kind));
    }
    if (i >= half && i - half < n && !texts[(i - half) % ahead].empty())
      index.prefetch_list(hashes[(i - half) % ahead]);
    if (i < n) {
      std::string& text = texts[i % ahead];
      hashes[i % ahead] = text_of(i, text);
      if (text.empty()) continue;
      index.prefetch(hashes[i % ahead]);
    }
  }
}

bool failed(RowAction action) {
  return action == RowAction::Error || action == RowAction::Missing;
}

void Builder::reserve(const StretchRoom& room) {
  auto& plan = state_.plan;
  // Huge pages: tens of megabytes are written.
  plan.product_creations.reserve(room.creations);
  detail::prefer_huge_pages(plan.product_creations.data(), room.creations * sizeof(ProductCreation));
  plan.changes.reserve(room.changes);
  detail::prefer_huge_pages(plan.changes.data(), plan.changes.capacity() * sizeof(PlanChange));
  plan.combination_changes.reserve(room.combination_changes);
  detail::prefer_huge_pages(plan.combination_changes.data(),
                            plan.combination_changes.capacity() * sizeof(CombinationChange));
}

void Builder::plan_rows() {
  auto& plan = state_.plan;
  const bool every = kept_others_ >= file_.rows.size();
  if (every) {
    // The first stretch has room for every row: the others' join it at the end.
    if (begin_ == 0) plan.rows.reserve(file_.rows.size());
    plan.rows.resize(end_ - begin_);
  }
  // A row not kept is planned in this one, whose texts keep their room from row to row.
  ImportPlanRow scratch;
  std::size_t others = 0;
  const auto& file_key_of_row = prepared_.file_key_of_row;
  for (std::size_t i = begin_; i < end_; ++i) {
    ImportPlanRow& row = every ? plan.rows[i - begin_] : scratch;
    if (!every) {
      row.key.clear();
      row.name.clear();
      row.product_id.reset();
      row.action = RowAction::Error;
      row.diffs.clear();
      row.detail.clear();
    }
    row.line = file_.rows.line(i);
    // The row's list is far in a large table: fetched a few rows ahead.
    if (constexpr std::size_t ahead = 4; i + ahead < file_key_of_row.size())
      state_.indexes.keys.prefetch_head(file_key_of_row[i + ahead]);
    state_.texts = every || others < kept_others_;
    plan_row(i, row);
    plan.counts.add(row.action);
    if (every || (!failed(row.action) && others >= kept_others_)) continue;
    if (!failed(row.action)) ++others;
    plan.rows.push_back(std::move(row));
  }
  state_.texts = true;
}

ProductImportPlan Builder::finish() {
  refuse_creations(detail::finish_combinations(state_.plan));
  return std::move(state_.plan);
}

void Builder::refuse_creations(std::vector<CombinationCreation> refused) {
  auto& plan = state_.plan;
  std::vector<ImportPlanRow> added;
  for (const CombinationCreation& c : refused) {
    --plan.counts.create;
    ++plan.counts.error;
    const auto it =
        std::lower_bound(plan.rows.begin(), plan.rows.end(), c.line,
                         [](const ImportPlanRow& r, std::uint64_t line) { return r.line < line; });
    ImportPlanRow* row = nullptr;
    if (it != plan.rows.end() && it->line == c.line) {
      row = &*it;
      ++others_lost_;
    } else {
      // Planned without its texts: they are made again as the kept row would show them.
      row = &added.emplace_back();
      row->line = c.line;
      const auto& kc = prepared_.column[static_cast<std::size_t>(key_field(options_.key))];
      const auto index = file_.rows.index_of_line(c.line);
      row->key = kc && index ? detail::row_key_text(options_.key, file_.rows[*index][*kc]) : std::string();
      if (const ProductLookup* parent = state_.product_by_id(c.product_id))
        row->name = detail::declination_name(*parent);
      row->product_id = c.product_id;
    }
    row->action = RowAction::Error;
    row->diffs.clear();
    row->detail = detail::changed_and_created_text;
  }
  if (added.empty()) return;
  const auto middle = static_cast<std::ptrdiff_t>(plan.rows.size());
  std::move(added.begin(), added.end(), std::back_inserter(plan.rows));
  std::inplace_merge(plan.rows.begin(), plan.rows.begin() + middle, plan.rows.end(),
                     [](const ImportPlanRow& a, const ImportPlanRow& b) { return a.line < b.line; });
}

std::vector<StretchRoom> prepare(Prepared& prepared, const ImportFile& file, const Options& options,
                                 const ImportContext& context, const std::vector<std::size_t>& cuts) {
  auto& column = prepared.column;
  for (std::size_t c = 0; c < options.mapping.size(); ++c) {
    const auto& f = options.mapping[c];
    if (f && !column[static_cast<std::size_t>(*f)]) column[static_cast<std::size_t>(*f)] = c;
  }
  prepared.field_of_column.assign(options.mapping.size(), no_field);
  for (std::size_t f = 0; f < field_count; ++f)
    if (column[f]) prepared.field_of_column[*column[f]] = static_cast<std::uint8_t>(f);
  const MatchKey key = options.key;
  const auto& products = context.products;
  const auto& combos = combinations_of(context);
  const auto& kc = column[static_cast<std::size_t>(key_field(key))];
  auto& indexes = prepared.indexes;
  auto& keys = indexes.keys;
  keys.reserve(products.size() + combos.size() + (kc ? file.rows.size() : 0));
  const auto no_list = [](std::uint32_t, MultiIndex::List) {};
  add_keys_ahead(
      keys, static_cast<std::uint32_t>(products.size()), detail::product_entry,
      [&](std::uint32_t i, std::string& out) {
        return detail::lookup_text_into(
            out, key, key == MatchKey::Reference ? products[i].reference : products[i].ean13);
      },
      no_list);
  auto& by_id = indexes.products_by_id;
  by_id.reserve(products.size());
  for (std::uint32_t i = 0; i < products.size(); ++i) by_id.emplace_back(products[i].id, i);
  // The cache gives them in id order; any other order is sorted, the later of an id kept.
  if (!std::is_sorted(by_id.begin(), by_id.end()))
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto last_of_id = [](const auto& a, const auto& b) { return a.first == b.first; };
  if (std::adjacent_find(by_id.begin(), by_id.end(), last_of_id) != by_id.end()) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> kept;
    for (std::size_t i = 0; i < by_id.size(); ++i)
      if (i + 1 == by_id.size() || by_id[i + 1].first != by_id[i].first) kept.push_back(by_id[i]);
    by_id = std::move(kept);
  }
  // Parents are found by reference whatever the key; with the reference as key the index
  // of the keys is that one.
  if (key == MatchKey::Ean13) {
    indexes.references.reserve(products.size());
    add_keys_ahead(
        indexes.references, static_cast<std::uint32_t>(products.size()), detail::product_entry,
        [&](std::uint32_t i, std::string& out) {
          return detail::lookup_text_into(out, MatchKey::Reference, products[i].reference);
        },
        no_list);
  }
  add_keys_ahead(
      keys, static_cast<std::uint32_t>(combos.size()), detail::combination_entry,
      [&](std::uint32_t i, std::string& out) {
        return detail::lookup_text_into(out, key,
                                        key == MatchKey::Reference ? combos[i].reference : combos[i].ean13);
      },
      no_list);
  const std::size_t stretches = cuts.size() - 1;
  // Per stretch, the rows that may change a product or a combination.
  std::vector<std::size_t> product_rows(stretches), combination_rows(stretches);
  if (kc) {
    // Lower-cased whatever the key, for the check of keys written twice. A row that reaches
    // the matching holds a 13-digit EAN13 under that key, the same once lower-cased.
    prepared.file_key_of_row.assign(file.rows.size(), MultiIndex::none);
    std::size_t stretch = 0;
    add_keys_ahead(
        keys, static_cast<std::uint32_t>(file.rows.size()), detail::file_row_entry,
        [&](std::uint32_t i, std::string& out) {
          const auto cells = file.rows[i];
          if (cells.size() > *kc) {
            if (key == MatchKey::Ean13)
              if (const auto ean = detail::ean13_of_twelve_digits(vrk::base::trim_unicode_space(cells[*kc])))
                return detail::lookup_text_into(out, MatchKey::Reference, *ean);
            return detail::lookup_text_into(out, MatchKey::Reference, cells[*kc]);
          }
          out.clear();
          return std::size_t{0};
        },
        [&](std::uint32_t i, MultiIndex::List list) {
          prepared.file_key_of_row[i] = list;
          while (i >= cuts[stretch + 1]) ++stretch;
          // The list's head is at hand: the rows that may change a product or a combination
          // are counted for the room of their changes.
          const std::size_t products_of_key = keys.count(list, detail::product_entry);
          if (products_of_key == 1)
            ++product_rows[stretch];
          else if (products_of_key == 0 && keys.count(list, detail::combination_entry) == 1)
            ++combination_rows[stretch];
        });
  }
  std::size_t per_product = 0;
  for (std::size_t f = 0; f < field_count; ++f) {
    const auto field = static_cast<Field>(f);
    if (column[f] && field != key_field(key) && field != Field::ParentReference && field != Field::Attributes)
      ++per_product;
  }
  // Categories or a default may change both members.
  if (column[static_cast<std::size_t>(Field::Categories)] ||
      column[static_cast<std::size_t>(Field::DefaultCategory)])
    ++per_product;
  // Room for a creation per row and every change the rows may make. The first stretch has
  // room for the whole file's, which the others' join at the end.
  std::vector<StretchRoom> rooms(stretches);
  for (std::size_t k = 0; k < stretches; ++k) {
    const std::size_t of = k == 0 ? stretches : 1;
    for (std::size_t j = k; j < k + of; ++j) {
      rooms[k].creations += cuts[j + 1] - cuts[j];
      rooms[k].changes += product_rows[j] * per_product;
      // Its reference or EAN13, its stock and its price impact.
      rooms[k].combination_changes += combination_rows[j] * 3;
    }
  }
  return rooms;
}

void Builder::plan_row(std::size_t index, ImportPlanRow& row) {
  const auto cells = file_.rows[index];
  const MatchKey key = options_.key;
  // Each mapped cell trimmed once, for every check and value of the row, in one walk over
  // the row's filled cells.
  trimmed_.fill({});
  cells.for_each_text([&](std::size_t column, std::string_view text) {
    const auto& field_of_column = prepared_.field_of_column;
    if (column < field_of_column.size() && field_of_column[column] != no_field)
      trimmed_[field_of_column[column]] = trim_unicode_space(text);
  });
  auto cell_of = [&](Field f) { return trimmed_[static_cast<std::size_t>(f)]; };
  row.key = detail::row_key_text(key, cell_of(key_field(key)));
  row.name.assign(cell_of(Field::Name));
  // Its value would read as an empty cell, which changes nothing: refused, not passed over.
  if (cells.any_valueless_formula([&](std::size_t column) {
        const auto& field_of_column = prepared_.field_of_column;
        return column < field_of_column.size() && field_of_column[column] != no_field;
      })) {
    row.detail = std::string(valueless_formula_text);
    return;
  }
  const std::size_t width = cells.size();
  if (file_.headers.size() >= 3 && width < 3) {
    row.detail = "Ligne incomplète : " + std::to_string(width) + " colonne" + (width == 2 ? "s" : "") +
                 " seulement (séparateur ?)";
    return;
  }
  if (row.key.empty()) {
    row.detail = std::string(key_label(key)) + " vide : ligne non rapprochable";
    return;
  }
  const auto& file_key_of_row = prepared_.file_key_of_row;
  const MultiIndex::List same_key =
      index < file_key_of_row.size() ? file_key_of_row[index] : MultiIndex::none;
  const auto& keys = state_.indexes.keys;
  if (keys.count(same_key, detail::file_row_entry) >= 2) {
    std::string others;
    keys.for_each(
        same_key,
        [&](std::uint32_t other) {
          if (other == index) return;
          if (!others.empty()) others += ", ";
          others += std::to_string(file_.rows.line(other));
        },
        detail::file_row_entry);
    row.detail = std::string(key_label(key)) + " en double (aussi ligne " + others + ")";
    return;
  }
  RowValues& values = values_;
  values.clear_all();
  if (auto failure = read_fields(values)) {
    row.detail = std::move(*failure);
    return;
  }
  if (values.has(Field::Price) && values.has(Field::PriceTtc)) {
    // Both prices that say the same (a file this program exported) keep the one without tax.
    const auto rate = tax_rate_of(same_key, values);
    if (!rate || !detail::prices_agree(*values.get<Decimal>(Field::Price),
                                       *values.get<Decimal>(Field::PriceTtc), *rate)) {
      row.detail = "prix HT et TTC tous deux renseignés : gardez-en un";
      return;
    }
    values.clear(Field::PriceTtc);
  }
  if (values.has(Field::Quantity) && values.has(Field::QuantityAdd)) {
    row.detail = "stock à fixer et à ajouter tous deux renseignés";
    return;
  }
  match(row, values, same_key);
}

std::optional<std::string> Builder::read_fields(RowValues& values) const {
  for (std::size_t f = 0; f < field_count; ++f) {
    if (!prepared_.column[f]) continue;
    const std::string_view value = trimmed_[f];
    if (value.empty()) continue;
    if (auto failure = read_field(static_cast<Field>(f), value, values)) return failure;
  }
  return std::nullopt;
}

std::optional<std::string> Builder::read_field(Field f, std::string_view value, RowValues& values) const {
  const auto& context = state_.context;
  switch (f) {
    case Field::Reference:
    case Field::Name: {
      const std::size_t limit = f == Field::Reference ? max_reference_chars : max_name_chars;
      if (vrk::base::utf8_count(value) > limit) return std::string(field_label(f)) + " trop long";
      values.set_text(f, value, value);
      return std::nullopt;
    }
    case Field::Ean13: {
      if (const auto ean = detail::ean13_of_twelve_digits(value)) {
        values.set_text(f, *ean, value);
        return std::nullopt;
      }
      const auto digits =
          std::count_if(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (value.size() != 13 || digits != 13)
        return quoted("EAN13", value, " : " + std::to_string(digits) + " chiffres au lieu de 13");
      values.set_text(f, value, value);
      return std::nullopt;
    }
    case Field::WholesalePrice:
    case Field::Price:
    case Field::PriceTtc:
    case Field::Weight: {
      const auto number = parse_decimal_cell(value);
      if (!number) return quoted(field_label(f), value, " non numérique");
      if (number->is_negative()) return std::string(field_label(f)) + " négatif";
      values.set(f, *number, value);
      return std::nullopt;
    }
    case Field::Quantity:
    case Field::QuantityAdd: {
      const auto number = parse_decimal_cell(value);
      if (!number || number->round_dp(0, vrk::base::RoundingStrategy::ToZero) != *number)
        return quoted("Stock", value, " non numérique");
      const auto whole = vrk::base::plan_integer(*number, value);
      if (!whole) return std::string("stock hors limites");
      values.set(f, *whole, value);
      return std::nullopt;
    }
    case Field::Active: {
      const YesNo flag = parse_yes_no(value);
      if (flag == YesNo::Unrecognised) return quoted("Actif", value, " : oui ou non attendu");
      values.set(f, flag == YesNo::Yes, value);
      return std::nullopt;
    }
    case Field::Manufacturer: {
      const auto it = context.manufacturers.find(lower_unicode(value));
      if (it == context.manufacturers.end()) return quoted("Marque", value, " inconnue");
      values.set(f, NamedId{std::string(value), it->second}, value);
      return std::nullopt;
    }
    case Field::Categories: {
      IdList& list = values.reuse_ids(f);
      const std::string* failure = nullptr;
      detail::for_each_piece(value, "|,\n", [&](std::string_view piece) {
        const auto& id = category_of(piece);
        if (!id) {
          failure = &id.error();
          return false;
        }
        if (std::find(list.ids.begin(), list.ids.end(), *id) == list.ids.end()) list.ids.push_back(*id);
        return true;
      });
      if (failure) return *failure;
      if (!list.ids.empty()) values.mark(f, value);
      return std::nullopt;
    }
    case Field::DefaultCategory: {
      const auto& id = category_of(value);
      if (!id) return id.error();
      values.set(f, NamedId{std::string(value), *id}, value);
      return std::nullopt;
    }
    case Field::Images: {
      const auto pieces = split_pieces(value, "|,\n ");
      for (const std::string_view piece : pieces) {
        const bool scheme = piece.starts_with("https://") || piece.starts_with("http://");
        if (!scheme || piece.size() < min_url_bytes || piece.size() > max_url_bytes)
          return quoted("image", piece, " : URL http:// ou https:// attendue");
      }
      if (pieces.size() > max_images)
        return std::to_string(pieces.size()) + " images : " + std::to_string(max_images) +
               " au plus par ligne";
      if (!pieces.empty()) values.set(f, UrlList{{pieces.begin(), pieces.end()}}, value);
      return std::nullopt;
    }
    case Field::ParentReference:
    case Field::Attributes:
      values.set_text(f, value, value);
      return std::nullopt;
  }
  return std::nullopt;
}

void Builder::match(ImportPlanRow& row, const RowValues& values, MultiIndex::List list) {
  const MatchKey key = options_.key;
  const auto& products = state_.context.products;
  const auto& combos = combinations();
  const auto& keys = state_.indexes.keys;
  const std::size_t product_count = keys.count(list, detail::product_entry);
  const std::size_t combination_count = keys.count(list, detail::combination_entry);
  if (product_count > 1) {
    row.detail = std::to_string(product_count) + " produits ont cette " + std::string(key_label_lower(key)) +
                 " : rapprochement impossible";
    return;
  }
  if (product_count == 1) {
    const ProductLookup* product = nullptr;
    keys.for_each(
        list, [&](std::uint32_t i) { product = &products[i]; }, detail::product_entry);
    bool other = false;
    keys.for_each(
        list, [&](std::uint32_t i) { other = other || combos[i].product_id != product->id; },
        detail::combination_entry);
    if (other) {
      row.detail = std::string(key_label(key)) +
                   " portée par un produit et une déclinaison : rapprochement impossible";
      return;
    }
    update_product(row, values, *product);
    return;
  }
  if (combination_count > 1) {
    row.detail = std::to_string(combination_count) + " déclinaisons ont cette " +
                 std::string(key_label_lower(key)) + " : rapprochement impossible";
    return;
  }
  if (combination_count == 1) {
    keys.for_each(
        list, [&](std::uint32_t i) { detail::update_combination(state_, row, values, combos[i]); },
        detail::combination_entry);
    return;
  }
  const bool combination_columns = values.has(Field::ParentReference) || values.has(Field::Attributes);
  // Twelve digits whose check fails stand for an EAN13 only when something holds it.
  if (options_.create && values.has(Field::Ean13) && detail::ean13_needs_holder(values.cell(Field::Ean13))) {
    row.detail = detail::twelve_digits_refusal(values.cell(Field::Ean13));
    return;
  }
  if (!options_.create) {
    row.action = RowAction::Missing;
    row.detail = combination_columns ? std::string("Déclinaison absente (cochez « Créer les absents »)")
                                     : std::string(key_label(key)) + " absente de la boutique";
    return;
  }
  if (combination_columns) {
    detail::create_combination(state_, row, values, row.key);
    return;
  }
  plan_product_creation(row, state_.plan.product_creations, key, row.key, values,
                        state_.context.default_tax_rate, state_.context.categories, state_.texts);
}

std::optional<Decimal> Builder::tax_rate_of(MultiIndex::List list, const RowValues& values) const {
  const auto& products = state_.context.products;
  const auto& keys = state_.indexes.keys;
  std::optional<Decimal> rate;
  auto single = [&](const MultiIndex& index, MultiIndex::List found) {
    index.for_each(
        found, [&](std::uint32_t i) { rate = products[i].tax_rate; }, detail::product_entry);
  };
  if (const std::size_t n = keys.count(list, detail::product_entry); n > 0) {
    if (n == 1) single(keys, list);
    return rate;
  }
  if (const std::size_t n = keys.count(list, detail::combination_entry); n > 0) {
    if (n == 1)
      keys.for_each(
          list,
          [&](std::uint32_t i) {
            if (const ProductLookup* parent = state_.product_by_id(combinations()[i].product_id))
              rate = parent->tax_rate;
          },
          detail::combination_entry);
    return rate;
  }
  if (const std::string* parent = values.get<std::string>(Field::ParentReference)) {
    const MultiIndex& references = state_.products_by_reference();
    const auto parents = references.find(lookup_text(MatchKey::Reference, *parent));
    if (references.count(parents) == 1) single(references, parents);
    return rate;
  }
  return state_.context.default_tax_rate;
}

std::optional<std::string> Builder::product_changes(const RowValues& values, const ProductLookup& p,
                                                    bool& known_images,
                                                    std::vector<RowChange>& changes) const {
  changes.clear();
  const MatchKey key = options_.key;
  auto decimal = [&](Field f, const Decimal& v) { return detail::row_decimal_text(f, v, values.cell(f)); };
  for (std::size_t i = 0; i < field_count; ++i) {
    const Field f = static_cast<Field>(i);
    if (!values.has(f) || f == key_field(key)) continue;
    switch (f) {
      case Field::Reference:
        push_change(changes, f, "reference", p.reference, *values.get<std::string>(f));
        break;
      case Field::Ean13:
        if (detail::ean13_needs_holder(values.cell(f)) && *values.get<std::string>(f) != p.ean13)
          return detail::twelve_digits_refusal(values.cell(f));
        push_change(changes, f, "ean13", p.ean13, *values.get<std::string>(f));
        break;
      case Field::Name:
        push_change(changes, f, "name", p.name, *values.get<std::string>(f));
        break;
      case Field::WholesalePrice:
      case Field::Price:
      case Field::Weight: {
        const Decimal& current = f == Field::WholesalePrice ? p.wholesale_price
                                 : f == Field::Price        ? p.price
                                                            : p.weight;
        auto old = decimal(f, current);
        if (!old) return std::move(old.error());
        auto next = decimal(f, *values.get<Decimal>(f));
        if (!next) return std::move(next.error());
        push_change(changes, f,
                    f == Field::WholesalePrice ? "wholesalePrice"
                    : f == Field::Price        ? "price"
                                               : "weight",
                    std::move(*old), std::move(*next));
        break;
      }
      case Field::PriceTtc: {
        const Decimal& ttc = *values.get<Decimal>(f);
        auto ht = detail::row_ht_from_ttc(ttc, p.tax_rate, values.cell(f));
        if (!ht) return std::move(ht.error());
        // The shop's price with tax, as the row would compare it.
        const auto current = detail::price_with_tax(p.price, p.tax_rate);
        if (!current) return detail::out_of_range(f, values.cell(f));
        if (current->round_dp(2) == ttc.round_dp(2)) break;
        auto old = decimal(f, p.price);
        if (!old) return std::move(old.error());
        auto next = decimal(f, *ht);
        if (!next) return std::move(next.error());
        push_change(changes, f, "price", std::move(*old), std::move(*next));
        break;
      }
      case Field::Quantity:
        push_change(changes, f, "quantity", std::to_string(p.quantity),
                    std::to_string(*values.get<std::int64_t>(f)));
        break;
      case Field::QuantityAdd: {
        const std::int64_t add = *values.get<std::int64_t>(f);
        if (add == 0) break;
        const auto sum = vrk::base::plan_sum(p.quantity, add);
        if (!sum) return std::string("stock hors limites");
        push_change(changes, f, "quantity", std::to_string(p.quantity), std::to_string(*sum));
        break;
      }
      case Field::Active:
        push_change(changes, f, "active", p.active ? "true" : "false",
                    *values.get<bool>(f) ? "true" : "false");
        break;
      case Field::Manufacturer:
        push_change(changes, f, "manufacturer", "", std::to_string(values.get<NamedId>(f)->id));
        break;
      case Field::Images: {
        Json urls = Json::array();
        const auto known = state_.context.imported_images.find(p.id);
        for (const std::string& url : values.get<UrlList>(f)->urls) {
          if (known != state_.context.imported_images.end() && known->second.contains(url))
            known_images = true;
          else
            urls.push_back(url);
        }
        if (!urls.empty()) push_change(changes, f, "images", "", vrk::base::write_json_value(urls));
        break;
      }
      case Field::Categories:
      case Field::DefaultCategory:
      case Field::ParentReference:
      case Field::Attributes:
        break;
    }
  }
  if (const auto set = row_category_set(values, p.category_ids, p.default_category_id)) {
    // The cache's ids, sorted; most are already.
    std::span<const std::uint64_t> current = p.category_ids;
    std::vector<std::uint64_t> sorted;
    if (!std::is_sorted(current.begin(), current.end())) {
      sorted.assign(current.begin(), current.end());
      std::sort(sorted.begin(), sorted.end());
      current = sorted;
    }
    if (!std::equal(current.begin(), current.end(), set->ids.begin(), set->ids.end()))
      changes.push_back(RowChange{Field::Categories, "categories", vrk::base::join_ids(current),
                                  vrk::base::join_ids(set->ids)});
    if (set->default_id != p.default_category_id)
      changes.push_back(RowChange{Field::DefaultCategory, "defaultCategory",
                                  std::to_string(p.default_category_id), std::to_string(set->default_id)});
  }
  return std::nullopt;
}

void Builder::update_product(ImportPlanRow& row, const RowValues& values, const ProductLookup& product) {
  row.product_id = product.id;
  bool known_images = false;
  auto failure = product_changes(values, product, known_images, changes_);
  // An error always shows its row; another row only when the plan keeps its texts.
  const bool texts = state_.texts || failure;
  if (texts && row.name.empty()) row.name = product.name;
  if (failure) {
    row.detail = std::move(*failure);
    return;
  }
  constexpr std::string_view known_text = "image déjà importée";
  if (changes_.empty()) {
    row.action = RowAction::Unchanged;
    if (texts) row.detail = known_images ? std::string(known_text) : "\u2014";
    return;
  }
  row.action = RowAction::Update;
  if (texts) {
    row.detail = std::to_string(changes_.size()) + " champ" + (changes_.size() == 1 ? "" : "s");
    if (known_images) row.detail += " ; " + std::string(known_text);
    const DisplayContext display{state_.context.categories, values};
    row.diffs.reserve(changes_.size());
    for (const RowChange& c : changes_) {
      std::string before;
      if (c.key == "categories" || c.key == "defaultCategory")
        before = change_display_text(c.key, c.old, display);
      else if (c.key != "images" && c.key != "manufacturer")
        before = c.old;
      row.diffs.push_back(RowDiff{c.field, std::move(before), change_display_text(c.key, c.new_, display)});
    }
  }
  for (RowChange& c : changes_)
    state_.plan.changes.push_back(
        PlanChange{product.id, std::string(c.key), std::move(c.old), std::move(c.new_)});
}

// Every stretch's rows after the first one's, in file order, into the first one's plan:
// the first others by line keep their texts, every error and missing row is kept.
void join_stretches(std::vector<std::unique_ptr<Builder>>& builders, std::size_t kept_others, bool every) {
  ProductImportPlan& plan = builders.front()->plan();
  std::size_t others =
      every
          ? 0
          : static_cast<std::size_t>(std::count_if(plan.rows.begin(), plan.rows.end(),
                                                   [](const ImportPlanRow& r) { return !failed(r.action); }));
  auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  for (std::size_t k = 1; k < builders.size(); ++k) {
    ProductImportPlan& part = builders[k]->plan();
    if (every) {
      append(plan.rows, part.rows);
    } else {
      for (ImportPlanRow& row : part.rows) {
        if (!failed(row.action) && others++ >= kept_others) continue;
        plan.rows.push_back(std::move(row));
      }
    }
    append(plan.changes, part.changes);
    append(plan.product_creations, part.product_creations);
    append(plan.combination_changes, part.combination_changes);
    append(plan.combination_creations, part.combination_creations);
    plan.counts.add(part.counts);
    part = {};
  }
}

// Whether a stretch creates a combination that an earlier one creates too: that row is
// then an error naming the earlier line, which only the rows planned in one go can tell.
bool created_twice(std::vector<std::unique_ptr<Builder>>& builders) {
  auto& seen = builders.front()->planned_combinations();
  for (std::size_t k = 1; k < builders.size(); ++k) {
    const auto& mine = builders[k]->planned_combinations();
    for (const auto& [combination, line] : mine)
      if (seen.contains(combination)) return true;
    seen.insert(mine.begin(), mine.end());
  }
  return false;
}

// The rows cut at `cuts`, each stretch with its room, planned at once against the
// indexes: the first stretch on this thread, the others each on one of their own; a
// stretch whose thread could not start is planned here too.
std::vector<std::unique_ptr<Builder>> plan_stretches_at_once(const ImportFile& file, const Options& options,
                                                             const ImportContext& context, Prepared& prepared,
                                                             std::size_t kept_others,
                                                             const std::vector<std::size_t>& cuts,
                                                             std::span<const StretchRoom> rooms) {
  const std::size_t stretches = cuts.size() - 1;
  std::vector<std::unique_ptr<Builder>> builders;
  for (std::size_t k = 0; k < stretches; ++k) {
    builders.push_back(
        std::make_unique<Builder>(file, options, context, prepared, kept_others, cuts[k], cuts[k + 1]));
    builders.back()->reserve(rooms[k]);
  }
  vrk::base::run_at_once(stretches, [&builders](std::size_t k) { builders[k]->plan_rows(); });
  return builders;
}

// One pass over the rows cut in that many stretches; `others_lost` learns how many kept
// rows the last pass turned into errors.
ProductImportPlan plan_once(const ImportFile& file, const Options& options, const ImportContext& context,
                            std::size_t kept_others, std::size_t stretches, std::size_t& others_lost) {
  const std::size_t n = file.rows.size();
  stretches = std::clamp<std::size_t>(stretches, 1, std::max<std::size_t>(n, 1));
  std::vector<std::size_t> cuts(stretches + 1);
  for (std::size_t k = 0; k <= stretches; ++k) cuts[k] = n * k / stretches;
  Prepared prepared;
  const auto rooms = prepare(prepared, file, options, context, cuts);
  auto builders = plan_stretches_at_once(file, options, context, prepared, kept_others, cuts, rooms);
  // The rows planned again in one stretch, against the same indexes; the first stretch's
  // room is the whole file's.
  if (builders.size() > 1 && created_twice(builders))
    builders = plan_stretches_at_once(file, options, context, prepared, kept_others, {0, n},
                                      std::span(rooms).first(1));
  join_stretches(builders, kept_others, kept_others >= n);
  auto plan = builders.front()->finish();
  others_lost = builders.front()->others_lost();
  return plan;
}

}  // namespace

namespace detail {

std::size_t plan_stretches(std::size_t rows) {
  // Fewer rows than this a stretch are planned faster in one go than shared.
  constexpr std::size_t min_stretch_rows = 20'000;
  constexpr std::size_t max_stretches = 8;
  return std::max<std::size_t>(1, std::min({vrk::base::cores(), max_stretches, rows / min_stretch_rows}));
}

ProductImportPlan build_product_plan(const ImportFile& file, const Options& options,
                                     const ImportContext& context, std::size_t kept_others,
                                     std::size_t stretches) {
  for (std::size_t room = kept_others;;) {
    std::size_t others_lost = 0;
    auto plan = plan_once(file, options, context, room, stretches, others_lost);
    // Kept rows the last pass made errors leave fewer others than asked: planned again with
    // room for as many more, so that the first others by line are always there.
    const std::size_t others = plan.counts.update + plan.counts.create + plan.counts.unchanged;
    const auto kept = static_cast<std::size_t>(std::count_if(
        plan.rows.begin(), plan.rows.end(), [](const ImportPlanRow& r) { return !failed(r.action); }));
    const std::size_t wanted = std::min(kept_others, others);
    if (others_lost == 0 || kept >= wanted) return plan;
    room += wanted - kept;
  }
}

}  // namespace detail

ProductImportPlan build_product_plan(const ImportFile& file, const Options& options,
                                     const ImportContext& context, std::size_t kept_others) {
  return detail::build_product_plan(file, options, context, kept_others,
                                    detail::plan_stretches(file.rows.size()));
}

}  // namespace vrk::import
