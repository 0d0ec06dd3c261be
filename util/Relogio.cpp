/*
 * Gives the current time, from a replaceable source when one is set.
 */
#include "util/Relogio.h"

#include <mutex>

namespace {
std::mutex GMutex;
std::function<QDateTime()> GFonte;
} // namespace

QDateTime TRelogio::Agora()
{
    // Copied so that the source runs unlocked and may call DefinirFonte.
    std::function<QDateTime()> F;
    {
        std::lock_guard<std::mutex> L(GMutex);
        F = GFonte;
    }
    return F ? F() : QDateTime::currentDateTime();
}

void TRelogio::DefinirFonte(std::function<QDateTime()> AFonte)
{
    std::lock_guard<std::mutex> L(GMutex);
    GFonte = std::move(AFonte);
}
