/*
 * Writes the gain panel as JSON through the field table that json_record gives for
 * MixerGainStatus.
 */
#include "mixer/mixer_records.h"

namespace zx::mixer {

std::string write_mixer_gain_json(const MixerGainStatus& status) { return json::write_record(status); }

}  // namespace zx::mixer
