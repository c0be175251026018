#pragma once
// WebView2.h includes <EventToken.h>; mingw-w64 ships the same header in lower case, and its
// file system lookup is case-sensitive on the build machine.
#include <eventtoken.h>
