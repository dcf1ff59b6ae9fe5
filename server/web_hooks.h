// Hands the web site what it reads of the server core (web/web.h), once,
// before the minichat and web server threads start.
#pragma once

void install_web_hooks();
