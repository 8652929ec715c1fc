// GMime is initialised once per process, by whichever store needs it first.
#pragma once

namespace velka {
void EnsureGMime();
}
