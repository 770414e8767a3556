// Update check, installation and channel.
#include "commands/updates.hpp"

#include "commands/families.hpp"
#include "journal_state.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::fail;

void register_updates(CommandTable& t) {
  register_not_built(t, {"update_install"});
  t.async("update_check", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(journal, c.journal());
    return answer_record(check_for_update(c.app(), *journal));
  });
  t.sync("update_set_channel", [](Ctx& c) -> vrk::base::Result<RawJson> {
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto channel = c.arg<std::string>("channel");
    if (!channel) return fail(channel.error());
    auto stored = (*journal)->with([&](vrk::store::Journal& j) {
      return vrk::store::ui_state_set(j, "update_channel", channel_to_store(*channel));
    });
    if (!stored) return fail(stored.error());
    return json_null();
  });
}

}  // namespace vrk::app
