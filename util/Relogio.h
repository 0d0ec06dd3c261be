#pragma once

#include <QDateTime>
#include <functional>

// The program's clock. Everything that decides by the time of day asks it,
// so that tests can set "now" without waiting.
class TRelogio
{
public:
    static QDateTime Agora();
    // Replaces the clock (tests); an empty function restores the system clock.
    static void DefinirFonte(std::function<QDateTime()> AFonte);
};
