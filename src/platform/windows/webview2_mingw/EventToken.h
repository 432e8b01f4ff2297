// WebView2.h includes "EventToken.h"; MinGW-w64 ships the same declaration
// (EventRegistrationToken) under the lower-case name.
#pragma once
#include <eventtoken.h>
