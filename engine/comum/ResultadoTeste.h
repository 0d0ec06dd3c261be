#pragma once

#include <QString>

// Answer of a settings test ("Testar"): whether it passed and, in plain
// Portuguese, what was found or what failed.
struct TRespostaTeste
{
    bool Ok = false;
    QString Texto;
};
