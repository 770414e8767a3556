// Texts, extra fields and categories.
#include "commands/families.hpp"

namespace vrk::app {

void register_texts(CommandTable& t) {
  register_not_built(t, {"texts_languages", "texts_preview", "extra_fields", "extra_preview", "categories_list",
                         "category_texts", "category_texts_preview", "category_edit_preview",
                         "category_image_preview"});
}

}  // namespace vrk::app
