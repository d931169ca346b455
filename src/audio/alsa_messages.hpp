// alsa-lib's own error lines. Without a sound card it prints a handful of them to standard error
// before SDL reports that no device opened, and ours says all a user needs ("quarrend: no sound:
// ..."). They go to the detailed log only: printed as "alsa: ..." while detailed logging
// (QUARREND_NET_DEBUG) is on, dropped otherwise. SDL loads alsa-lib itself; the handler is set in
// that same library, before the first device is listed or opened.
#pragma once

namespace audio {

// Safe to call often and from any thread; does nothing where alsa-lib isn't there.
void route_alsa_messages();

}  // namespace audio
