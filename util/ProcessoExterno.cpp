#include "util/ProcessoExterno.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<double> GFatorLimite{1.0};
} // namespace

void TProcessoExterno::DefinirFatorLimite(double AFator)
{
    GFatorLimite.store(AFator > 0.0 ? AFator : 1.0);
}

double TProcessoExterno::FatorLimite()
{
    return GFatorLimite.load();
}

qint64 TProcessoExterno::LimiteEfetivoMs(int ALimiteMs)
{
    if (ALimiteMs < 0)
        return -1;
    const double Ms = std::ceil(static_cast<double>(ALimiteMs) * GFatorLimite.load());
    return static_cast<qint64>(Ms);
}

TResultadoProcesso TProcessoExterno::Executar(const QString &APrograma, const QStringList &AArgumentos,
                                              const QStringList &AAmbienteExtra, int ALimiteMs)
{
    return ExecutarPlataforma(APrograma, AArgumentos, AAmbienteExtra, LimiteEfetivoMs(ALimiteMs));
}
