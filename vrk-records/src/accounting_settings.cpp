/*
 * Binds the accounting records to the generic reader and writer: input comes as a parsed value or
 * as text and may be refused through the Result, while writing returns the text directly.
 */
#include "vrk/records/accounting_settings.hpp"

namespace vrk::records {

base::Result<Settings> settings_from_value(const base::Json& value) { return base::read_record<Settings>(value); }
base::Result<Settings> settings_from_text(std::string_view text) { return base::read_record<Settings>(text); }
std::string settings_to_json(const Settings& settings) { return base::write_json(settings); }
base::Result<Format> format_from_value(const base::Json& value) { return base::read_record<Format>(value); }
std::string journal_summary_to_json(const JournalSummary& summary) { return base::write_json(summary); }

}  // namespace vrk::records
