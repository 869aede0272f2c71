#pragma once

#include <QString>

// The program's version: the project's version, then where the checkout it
// was built from stands ("0.1.0", "0.1.0-12-gabc1234", "…-dirty").
QString appVersion();
