#include "engine/destinos/EnvioRclone.h"

#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

bool Concluiu(const TResultadoProcesso &R)
{
    return R.Iniciou && !R.TempoEsgotado && !R.Interrompido && R.CodigoSaida == 0;
}

TResultadoProcesso Rclone(const QString &APrograma, const QStringList &AArgumentos, int ALimiteMs)
{
    return TProcessoExterno::Executar(APrograma, AArgumentos + QStringList{u"--quiet"_s}, {}, ALimiteMs);
}

// Clean-up calls: one attempt (rclone retries three times by default, which
// only delays a folder that is simply not there).
TResultadoProcesso Limpeza(const QString &APrograma, const QStringList &AArgumentos, int ALimiteMs)
{
    return Rclone(APrograma, AArgumentos + QStringList{u"--retries"_s, u"1"_s}, ALimiteMs);
}

QString Juntar(const QString &APasta, const QString &ANome)
{
    if (APasta.endsWith(u'/') || APasta.endsWith(u':'))
        return APasta + ANome;
    return APasta + u'/' + ANome;
}

} // namespace

QString TEnvioRclone::PastaRemota(const QString &ARemoto)
{
    const qsizetype Barra = ARemoto.lastIndexOf(u'/');
    const qsizetype DoisPontos = ARemoto.indexOf(u':');
    if (Barra > DoisPontos)
        return Barra == DoisPontos + 1 ? ARemoto.left(Barra + 1) : ARemoto.left(Barra);
    return ARemoto.left(DoisPontos + 1);
}

TResultadoProcesso TEnvioRclone::Enviar(const QString &ARclone, const QString &AArquivo, const QString &ARemoto,
                                        int ALimiteMs, const TRegistroLog &ALog)
{
    const QString Pasta = PastaRemota(ARemoto);
    // Leftovers of an upload cut short by a kill or a power loss. A folder
    // that does not exist yet is no error.
    Limpeza(ARclone, {u"delete"_s, Pasta, u"--include"_s, QString::fromLatin1(KFiltroTemporarios), u"--rmdirs"_s},
            ALimiteMs);

    const QString Temporaria =
        Juntar(Pasta, u".lumivo-%1.parcial"_s.arg(QUuid::createUuid().toString(QUuid::Id128).left(16)));
    const QString Nome = QFileInfo(AArquivo).fileName();
    auto Descartar = [&] { Limpeza(ARclone, {u"purge"_s, Temporaria}, ALimiteMs); };

    TResultadoProcesso R = Rclone(ARclone, {u"copyto"_s, AArquivo, Juntar(Temporaria, Nome)}, ALimiteMs);
    if (!Concluiu(R)) {
        Descartar();
        return R;
    }
    // What arrived is what was sent: size, and hash where both sides have one.
    R = Rclone(ARclone, {u"check"_s, AArquivo, Temporaria, u"--one-way"_s}, ALimiteMs);
    if (!Concluiu(R)) {
        if (R.Iniciou && !R.Interrompido && !R.TempoEsgotado)
            ALog(u"ERRO"_s, u"NUVEM"_s, u"O arquivo enviado não confere com o original (tamanho ou hash): "_s + ARemoto,
                 Nome);
        Descartar();
        return R;
    }
    R = Rclone(ARclone, {u"moveto"_s, Juntar(Temporaria, Nome), ARemoto}, ALimiteMs);
    if (!Concluiu(R)) {
        Descartar();
        return R;
    }
    Limpeza(ARclone, {u"rmdir"_s, Temporaria}, ALimiteMs);
    return R;
}
