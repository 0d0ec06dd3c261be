/*
 * Turns the stage results of a run into its status word, its error text and the comma-joined
 * destination lists, by pure functions that keep no state.
 */
#include "engine/execucao/StatusExecucao.h"

#include "engine/banco/CopiaConsistente.h"
#include "engine/banco/TesteRestauracao.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QString StatusFinal(const TResultadosEtapas &R)
{
    // Counts block success too: with every flag true but NaoLidos at 1, the run falls through to
    // the destination test below.
    if (R.CopiaBanco && R.Dump && R.TesteRestauracao && R.Arquivo && R.Verificacao && R.VerificacaoBanco && R.Entrega
        && R.NomesNaoGravados == 0 && R.NaoLidos == 0 && R.Anomalias.isEmpty())
        return u"SUCESSO"_s;
    return R.DestinosOk.isEmpty() ? u"FALHA"_s : u"PARCIAL"_s;
}

QString MensagemErro(const TResultadosEtapas &R)
{
    QString Erro;
    if (!R.CopiaBanco)
        Erro += QString::fromUtf8(TCopiaConsistente::KMsgOutroProcesso) + u". "_s;
    if (!R.Dump)
        Erro += u"GBak falhou. "_s;
    // Names left out are reported only when the archive exists; a failed archive makes that count
    // pointless.
    if (!R.Arquivo)
        Erro += u"ZIP das pastas falhou. "_s;
    else if (R.NomesNaoGravados > 0)
        Erro += u"%1 arquivo(s) com nome que não pode ser gravado no ZIP. "_s.arg(R.NomesNaoGravados);
    if (R.Arquivo && R.NaoLidos > 0)
        Erro += u"%1 arquivo(s) ou pasta(s) que não puderam ser lidos. "_s.arg(R.NaoLidos);
    if (!R.TesteRestauracao)
        Erro += QString::fromUtf8(TTesteRestauracao::KMsgFalhou) + u' ';
    // Both read-back checks share one sentence, so two bad archives do not repeat it.
    if (!R.Verificacao || !R.VerificacaoBanco)
        Erro += u"ZIP inválido após verificação. "_s;
    if (!R.Entrega)
        Erro += u"Todos os destinos falharam. "_s;
    // A copy that holds far less than the runs before it is not the backup
    // the user thinks it is.
    if (!R.Anomalias.isEmpty())
        Erro += u"Anomalia: "_s + R.Anomalias.join(u" "_s).left(1500) + u' ';
    // The trailing space stays here; TSvcBackup::Concluir trims the text before storing it.
    return Erro;
}

QString ListaDestinos(const QList<int> &ANumeros)
{
    QStringList L;
    for (int N : ANumeros)
        L << QString::number(N);
    return L.join(QLatin1Char(','));
}
