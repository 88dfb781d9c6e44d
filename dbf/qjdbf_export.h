// Public. Marks what the qjDBF shared library exports.
#pragma once

#define QJDBF_API __attribute__((visibility("default")))
