/*
 * Turns finished items into a percentage within a stage's range, and decides when a new percentage
 * or a log record is due. The range still left is split evenly among the remaining parts, and each
 * part evenly among its items.
 */
#include "engine/execucao/ProgressoEtapa.h"

#include <algorithm>
#include <cmath>

TProgressoEtapa::TProgressoEtapa(int AInicio, int AFim)
    : FFim(std::max(AInicio, AFim)), FBase(AInicio)
{
    FRelogio.start();
}

void TProgressoEtapa::DefinirPartesRestantes(int APartes)
{
    FBase = Exato();
    FEmParte = false;
    FPartesRestantes = std::max(1, APartes);
}

void TProgressoEtapa::IniciarParte(int AItens)
{
    if (FEmParte) {
        FBase += FTamParte;
        // More parts than announced share what is left.
        FPartesRestantes = std::max(1, FPartesRestantes - 1);
    }
    // From 20 to 60 with two parts, each gets 20 points; 5 of 10 items in the first give 30.
    FTamParte = (FFim - FBase) / FPartesRestantes;
    FEmParte = true;
    FItens = std::max(0, AItens);
    FFeitos = 0;
    FUltimoRegistro = -1;
}

void TProgressoEtapa::ItemConcluido()
{
    if (FFeitos < FItens)
        ++FFeitos;
}

double TProgressoEtapa::Exato() const
{
    const double P = FEmParte && FItens > 0 ? FBase + FTamParte * FFeitos / FItens : FBase;
    return std::min(P, FFim);
}

int TProgressoEtapa::Percentual() const
{
    // The small addition keeps a sum that rounding left just under a whole number from showing one
    // percent less.
    return int(std::floor(Exato() + 1e-9));
}

bool TProgressoEtapa::Avancou(int &APercentual)
{
    APercentual = Percentual();
    if (APercentual == FInformado)
        return false;
    FInformado = APercentual;
    return true;
}

bool TProgressoEtapa::RegistroDevido(qint64 AAgoraMs)
{
    if (!FEmParte || FFeitos < KItensPrimeiroRegistro)
        return false;
    if (FUltimoRegistro >= 0 && AAgoraMs - FUltimoRegistro < KIntervaloRegistroMs)
        return false;
    // Only a granted record restarts the interval.
    FUltimoRegistro = AAgoraMs;
    return true;
}
