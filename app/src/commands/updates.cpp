// Update check, installation and channel.
#include "commands/updates.hpp"

#include "commands/families.hpp"
#include "journal_state.hpp"
#include "updates/install.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

using vrk::base::fail;

// Registers the commands that install an update, check for one and set the channel. All three need
// the journal; only the installation also takes the open shop's holder and the bulk run's flags.
void register_updates(CommandTable& t) {
  t.async("update_install", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    VRK_TRY(flags, c.bulk_flags());
    VRK_CHECK(install_update(c.app(), *current, *journal, *flags));
    return json_null();
  });
  t.async("update_check", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(journal, c.journal());
    return answer_record(check_for_update(c.app(), *journal));
  });
  t.sync("update_set_channel", [](Ctx& c) -> vrk::base::Result<RawJson> {
    VRK_TRY(journal, c.journal());
    VRK_TRY(channel, c.arg<std::string>("channel"));
    VRK_CHECK(journal->with([&](vrk::store::Journal& j) {
      // What is stored is the result of channel_to_store, not the page's text, so readers of this
      // key meet only values that function yields.
      return vrk::store::ui_state_set(j, "update_channel", channel_to_store(channel));
    }));
    return json_null();
  });
}

}  // namespace vrk::app
