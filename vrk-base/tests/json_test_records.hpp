/*
 * Declares plain structs and enums, then specializes the `Members` and `EnumTexts` templates of
 * `vrk::base` for them, pairing C++ fields with JSON names and presence rules, and enumerators
 * with their texts. The specializations stand after namespace `jt` closes, because they belong to
 * templates of another namespace. The order of entries in a list is the order in which the writer
 * tests expect members, both by name and by position, so moving one breaks their expected texts.
 */
#pragma once
// Small records shared by the JSON tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vrk/base/record.hpp"

namespace jt {

using vrk::base::Decimal;
using vrk::base::Json;

// A record of one member `v`, to try one member kind at a time.
template <class X>
struct One {
  // The braces value-initialise, so a number starts at 0 instead of holding an indeterminate
  // value.
  X v{};
};

enum class Op : std::uint8_t { Upsert, Delete };
enum class Status : std::uint8_t { Ok, Conflict, Error };

// Every presence rule, like a shop row.
struct Row {
  std::uint64_t id = 0;
  std::string name;
  Decimal price;
  std::int64_t quantity = 0;
  bool active = false;
  std::optional<std::string> locked_by;       // none in the object form only
  std::uint64_t image_id = 0;                 // default 0
  std::vector<std::uint64_t> category_ids;    // default empty
  std::string payment = "0";                  // default named by the record
};

struct Page {
  std::vector<Row> items;
  std::optional<std::uint64_t> next_after_id;
  bool has_more = false;
};

struct Flags {
  std::string station;
  std::optional<std::string> note;
  bool demo = false;
  // A std::map iterates in key order, so entries are written sorted by key, not in the order of
  // insertion.
  std::map<std::string, Json> expect;
  Op op = Op::Upsert;
};

// No member required: {} and [] both read.
struct Lists {
  std::vector<std::uint64_t> a;
  std::vector<std::string> b;
};

struct Detail {
  Row row;
  std::string weight;
  // A pair is written as an array of two: {3, "Vis"} gives [3,"Vis"].
  std::vector<std::pair<std::uint64_t, std::string>> categories;
  double value = 0;
};

}  // namespace jt

// A partial specialization, so one entry serves One of texts, of enum lists and of other kinds
// alike.
template <class X>
struct vrk::base::Members<jt::One<X>> {
  static constexpr std::string_view name = "One";
  static constexpr auto list = std::tuple{member("v", &jt::One<X>::v, Required)};
};

template <>
struct vrk::base::EnumTexts<jt::Op> {
  static constexpr std::array list = {std::pair{jt::Op::Upsert, std::string_view("upsert")},
                                      std::pair{jt::Op::Delete, std::string_view("delete")}};
};

template <>
struct vrk::base::EnumTexts<jt::Status> {
  static constexpr std::array list = {std::pair{jt::Status::Ok, std::string_view("ok")},
                                      std::pair{jt::Status::Conflict, std::string_view("conflict")},
                                      std::pair{jt::Status::Error, std::string_view("error")}};
};

template <>
struct vrk::base::Members<jt::Row> {
  static constexpr std::string_view name = "Row";
  // The array form knows a value only by its place. `lockedBy` therefore stays sixth there and
  // holds null when there is no value.
  static constexpr auto list = std::tuple{
      member("id", &jt::Row::id, Required),
      member("name", &jt::Row::name, Required),
      member("price", &jt::Row::price, Required),
      member("quantity", &jt::Row::quantity, Required),
      member("active", &jt::Row::active, Required),
      member("lockedBy", &jt::Row::locked_by, DefaultInObject),
      member("imageId", &jt::Row::image_id, Default),
      member("categoryIds", &jt::Row::category_ids, Default),
      member("payment", &jt::Row::payment, Default)};
};

template <>
struct vrk::base::Members<jt::Page> {
  static constexpr std::string_view name = "Page";
  static constexpr auto list = std::tuple{member("items", &jt::Page::items, Required),
                                          member("nextAfterId", &jt::Page::next_after_id, Optional),
                                          member("hasMore", &jt::Page::has_more, Default)};
};

template <>
struct vrk::base::Members<jt::Flags> {
  static constexpr std::string_view name = "Flags";
  // SkipEmpty leaves a member out when it is empty. `op` lacks it, so its default is still
  // written: with only a station set, the text holds `station` and `op`.
  static constexpr auto list = std::tuple{member("station", &jt::Flags::station, Required),
                                          member("note", &jt::Flags::note, Optional, SkipEmpty),
                                          member("demo", &jt::Flags::demo, Default, SkipEmpty),
                                          member("expect", &jt::Flags::expect, Default, SkipEmpty),
                                          member("op", &jt::Flags::op, Default)};
};

template <>
struct vrk::base::Members<jt::Detail> {
  static constexpr std::string_view name = "Detail";
  // The nine members of Row come first, at the same level as `weight`, with no nested `row`
  // object. A new member here must not reuse one of their names.
  static constexpr auto list = std::tuple{flatten(&jt::Detail::row), member("weight", &jt::Detail::weight),
                                          member("categories", &jt::Detail::categories),
                                          member("value", &jt::Detail::value)};
};

template <>
struct vrk::base::Members<jt::Lists> {
  static constexpr std::string_view name = "Lists";
  static constexpr auto list = std::tuple{member("a", &jt::Lists::a, Default), member("b", &jt::Lists::b, Default)};
};
