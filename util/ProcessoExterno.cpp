/*
 * Scales time limits and, when output is wanted, lends the child a temporary file to write to;
 * Executar and ExecutarCapturando then hand the run itself to ExecutarPlataforma.
 */
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QTemporaryFile>

#include <atomic>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
std::atomic<double> GFatorLimite{1.0};
} // namespace

void TProcessoExterno::DefinirFatorLimite(double AFator)
{
    // Zero, negative and NaN all fail the test and give 1.0.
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
    // Rounded up so that a small factor does not turn a positive limit into zero: 500 at 0.001 is
    // 0.5 and becomes 1 ms.
    const double Ms = std::ceil(static_cast<double>(ALimiteMs) * GFatorLimite.load());
    return static_cast<qint64>(Ms);
}

TResultadoProcesso TProcessoExterno::Executar(const QString &APrograma, const QStringList &AArgumentos,
                                              const QStringList &AAmbienteExtra, int ALimiteMs)
{
    return ExecutarPlataforma(APrograma, AArgumentos, AAmbienteExtra, LimiteEfetivoMs(ALimiteMs), QString());
}

TResultadoProcesso TProcessoExterno::ExecutarCapturando(const QString &APrograma, const QStringList &AArgumentos,
                                                        const QStringList &AAmbienteExtra, int ALimiteMs,
                                                        QByteArray &ASaida, qint64 AMaxBytes)
{
    ASaida.clear();
    // Created with owner-only rights and removed when this scope ends.
    QTemporaryFile Arquivo(QDir::tempPath() + u"/lumivo-saida-XXXXXX"_s);
    if (!Arquivo.open()) {
        TResultadoProcesso R;
        // Iniciou stays false, as for a program that did not start; the code here is a QFileDevice
        // error value, not errno.
        R.CodigoErroSistema = static_cast<int>(Arquivo.error());
        return R;
    }
    const TResultadoProcesso R =
        ExecutarPlataforma(APrograma, AArgumentos, AAmbienteExtra, LimiteEfetivoMs(ALimiteMs), Arquivo.fileName());
    Arquivo.seek(0);
    // Read whatever the outcome, so what the child wrote before a time-out is returned too;
    // anything beyond AMaxBytes is dropped.
    ASaida = Arquivo.read(AMaxBytes);
    return R;
}
