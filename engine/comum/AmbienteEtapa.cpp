/*
 * Turns the outcome of an outside program into one logged error or a plain success for the calling
 * stage, and joins folder and file names.
 */
#include "engine/comum/AmbienteEtapa.h"

#include "util/ProcessoExterno.h"

using namespace Qt::StringLiterals;

bool TAmbienteEtapa::ProcessoConcluido(const TResultadoProcesso &AResultado, const QString &ACategoria,
                                       const QString &AFalhaInicio, const QString &ATempoEsgotado,
                                       const QString &AFormatoCodigo) const
{
    if (!AResultado.Iniciou) {
        Log(u"ERRO"_s, ACategoria, AFalhaInicio, u"Código: "_s + QString::number(AResultado.CodigoErroSistema));
        return false;
    }
    // Checked before the time-out and the exit code, so a program that ended because of an
    // interruption throws instead of being logged as a failure.
    VerificarInterrupcao();
    if (AResultado.TempoEsgotado) {
        Log(u"ERRO"_s, ACategoria, ATempoEsgotado);
        return false;
    }
    if (AResultado.CodigoSaida != 0) {
        Log(u"ERRO"_s, ACategoria, AFormatoCodigo.arg(AResultado.CodigoSaida));
        return false;
    }
    return true;
}

QString JuntarCaminho(const QString &APasta, const QString &ANome)
{
    if (APasta.endsWith(QLatin1Char('/')) || APasta.endsWith(QLatin1Char('\\')))
        return APasta + ANome;
    return APasta + QLatin1Char('/') + ANome;
}
