// The proposal of a field per column from the header texts.
#include <gtest/gtest.h>

#include "vrk/import/columns.hpp"

namespace vrk::import {
namespace {

using F = Field;
using C = CustomerField;

// Fixes which field is proposed for a spreadsheet header. Normalising reduces a header to a bare
// key, and the two suggest functions take the whole list of headers and give back one proposal per
// column, empty when none fits. The answer for a column can depend on those beside it, so the
// tests run headers alone, in lists and in pairs.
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
  // The customer key has its own treatment of accents: é and ê become e but Ç is dropped, so Ça va
  // gives ava, where the product key turns Ç into c.
  const std::vector<std::pair<std::string, std::string>> customer = {
      {"Abonné", "abonne"}, {"Adresse e-mail", "adresseemail"}, {"Ça va", "ava"}, {"Être ë", "etre"}};
  for (const auto& [header, key] : customer) EXPECT_EQ(normalize_customer_header(header), key) << header;
}

TEST(SuggestProductMapping, Cases) {
  // A field goes to one column at most: in Référence, Réf. the first takes it and the second stays
  // empty. Likeness is not enough either: EAN is the EAN13 but Code EAN the reference, and Prix
  // papier beside Prix de vente gets nothing.
  const std::vector<std::pair<std::vector<std::string>, ProductMapping>> cases = {
      {{"EAN"}, {F::Ean13}},
      {{"Code-barres"}, {F::Ean13}},
      {{"Code EAN"}, {F::Reference}},
      {{"Prix d'achat HT"}, {F::WholesalePrice}},
      {{"Prix de vente TTC"}, {F::PriceTtc}},
      {{"Prix TTC"}, {F::PriceTtc}},
      {{"Prix de vente TTC", "Prix HT"}, {F::PriceTtc, F::Price}},
      {{"Prix de vente", "PV TTC"}, {F::Price, F::PriceTtc}},
      // A purchase price is never a selling price, and one with tax is left to the user.
      {{"Prix d'achat TTC"}, {std::nullopt}},
      {{"Prix achat TTC"}, {std::nullopt}},
      {{"Prix d'achat HT", "Prix achat TTC"}, {F::WholesalePrice, std::nullopt}},
      {{"Prix achat"}, {F::WholesalePrice}},
      {{"PA"}, {F::WholesalePrice}},
      {{"PA HT"}, {F::WholesalePrice}},
      {{"Prix d'achat HT", "Prix achat"}, {F::WholesalePrice, std::nullopt}},
      {{"Prix fournisseur"}, {std::nullopt}},
      {{"Coût unitaire", "Prix"}, {F::WholesalePrice, F::Price}},
      {{"Prix PA"}, {std::nullopt}},
      {{"Prix de vente", "Prix papier"}, {F::Price, std::nullopt}},
      {{"Réf. fournisseur"}, {F::Reference}},
      {{"Stock (ajouter)"}, {F::QuantityAdd}},
      {{"Stock (ajouter)", "Stock"}, {F::QuantityAdd, F::Quantity}},
      {{"Stock ajouté", "Stock actuel"}, {F::QuantityAdd, F::Quantity}},
      {{"Référence", "Référence du produit parent"}, {F::Reference, F::ParentReference}},
      {{"Images (URL, ajoutées)", "Stock (ajouter)"}, {F::Images, F::QuantityAdd}},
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
    // The last case has no header, and headers[0] on an empty vector is undefined, hence the check
    // before printing.
    EXPECT_EQ(suggest_product_mapping(headers), mapping) << (headers.empty() ? "" : headers[0]);
  }
}

// Every label the program writes (the import's field labels, the catalog export's headers)
// and the usual price-with-tax headers, alone and after every other one of another field.
TEST(SuggestProductMapping, OwnLabelsAloneAndInPairs) {
  std::vector<std::pair<std::string, Field>> labels;
  // Reading the labels from field_infos brings a newly added field under test without an edit
  // here.
  for (const auto& info : field_infos) labels.emplace_back(info.label, info.field);
  const std::vector<std::pair<std::string, Field>> more = {
      {"Référence", F::Reference},
      {"Nom", F::Name},
      {"Catégorie par défaut", F::DefaultCategory},
      {"Prix HT", F::Price},
      {"Prix TTC", F::PriceTtc},
      {"Prix d'achat HT", F::WholesalePrice},
      {"Stock", F::Quantity},
      {"EAN13", F::Ean13},
      {"Actif", F::Active},
      {"Prix public TTC", F::PriceTtc},
      {"Montant TTC", F::PriceTtc},
      {"PV TTC", F::PriceTtc},
      {"Quantité à ajouter", F::QuantityAdd},
  };
  labels.insert(labels.end(), more.begin(), more.end());
  // These two must stay without a field, and are checked apart because the loop below expects a
  // field for each label.
  EXPECT_EQ(suggest_product_mapping({"ID", "Marge %"}), (ProductMapping{std::nullopt, std::nullopt}));
  for (const auto& [label, field] : labels) {
    EXPECT_EQ(suggest_product_mapping({label}), ProductMapping{field}) << label;
    for (const auto& [other, other_field] : labels) {
      // Two labels of one field would compete for it, so such pairs are skipped. The other pairs
      // are tried in both orders, as both loops run over the full list.
      if (other_field == field) continue;
      EXPECT_EQ(suggest_product_mapping({label, other}), (ProductMapping{field, other_field}))
          << label << " | " << other;
    }
  }
}

TEST(SuggestCustomerMapping, Cases) {
  // Part of a longer header does not suffice: Abonné alone means the newsletter, Abonné newsletter
  // nothing. Between Email and Courriel, the first column takes the field.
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
