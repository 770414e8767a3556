// The proposal of a field per column from the header texts.
#include <gtest/gtest.h>

#include "vrk/import/columns.hpp"

namespace vrk::import {
namespace {

using F = Field;
using C = CustomerField;

TEST(NormalizeHeader, Keys) {
  const std::vector<std::pair<std::string, std::string>> product = {{"Prix d'achat HT", "prixdachatht"},
                                                                    {"Référence", "reference"},
                                                                    {"ÉTÉ", "ete"},
                                                                    {"Ñandú", "and"},
                                                                    {"Çà Ô Ü ï", "caoui"},
                                                                    {"Œuvre (n°2)", "uvren2"},
                                                                    {"\u0130le", "ile"},
                                                                    {"", ""},
                                                                    {" -/- ", ""},
                                                                    {"KELVIN \u212A", "kelvink"}};
  for (const auto& [header, key] : product) EXPECT_EQ(normalize_header(header), key) << header;
  const std::vector<std::pair<std::string, std::string>> customer = {
      {"Abonné", "abonne"}, {"Adresse e-mail", "adresseemail"}, {"Ça va", "ava"}, {"Être ë", "etre"}};
  for (const auto& [header, key] : customer) EXPECT_EQ(normalize_customer_header(header), key) << header;
}

TEST(SuggestProductMapping, Cases) {
  const std::vector<std::pair<std::vector<std::string>, ProductMapping>> cases = {
      {{"EAN"}, {F::Ean13}},
      {{"Code-barres"}, {F::Ean13}},
      {{"Code EAN"}, {F::Reference}},
      {{"Prix d'achat HT"}, {F::WholesalePrice}},
      {{"Prix de vente TTC"}, {F::Price}},
      {{"Prix TTC"}, {F::PriceTtc}},
      {{"Prix de vente TTC", "Prix HT"}, {F::Price, std::nullopt}},
      {{"Stock (ajouter)"}, {F::Quantity}},
      {{"Réception"}, {F::QuantityAdd}},
      {{"Référence", "Réf."}, {F::Reference, std::nullopt}},
      {{"Nom"}, {F::Name}},
      {{"Nom du client"}, {std::nullopt}},
      {{"", "?!"}, {std::nullopt, std::nullopt}},
      {{"Catégorie par défaut"}, {F::DefaultCategory}},
      {{"Catégorie"}, {F::Categories}},
      {{"Catégorie", "Catégorie par défaut"}, {F::Categories, F::DefaultCategory}},
      {{"Réf. modèle", "Déclinaison", "URL image", "Marque", "Poids (kg)", "En ligne"},
       {F::ParentReference, F::Attributes, F::Images, F::Manufacturer, F::Weight, F::Active}},
      {{}, {}},
  };
  for (const auto& [headers, mapping] : cases) {
    EXPECT_EQ(suggest_product_mapping(headers), mapping) << (headers.empty() ? "" : headers[0]);
  }
}

TEST(SuggestCustomerMapping, Cases) {
  const std::vector<std::pair<std::vector<std::string>, CustomerMapping>> cases = {
      {{"E-mail"}, {C::Email}},
      {{"Courriel"}, {C::Email}},
      {{"Groupes"}, {C::Groups}},
      {{"Abonné newsletter"}, {std::nullopt}},
      {{"Inscrit newsletter"}, {C::Newsletter}},
      {{"Abonné"}, {C::Newsletter}},
      {{"Email", "Courriel", "Groupe"}, {C::Email, std::nullopt, C::Groups}},
      {{"Adresse e-mail client"}, {std::nullopt}},
  };
  for (const auto& [headers, mapping] : cases)
    EXPECT_EQ(suggest_customer_mapping(headers), mapping) << headers[0];
}

}  // namespace
}  // namespace vrk::import
