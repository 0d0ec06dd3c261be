/*
 * Takes the files lying under a set of folders out of a run's list and reports each such folder
 * once. The constructor makes the set canonical; both Filtrar overloads reduce a path to its
 * folder and ask PastaExcluida, which remembers its answers in FVistas. That cache and FAvisadas
 * live as long as the object, so a later call neither repeats a report nor looks again at a folder
 * already judged.
 */
#include "engine/arquivos/PastasExcluidas.h"

#include "engine/arquivos/ListagemArquivos.h"
#include "engine/destinos/TipoDestino.h"
#include "store/Configuracao.h"
#include "util/LumivoUtil.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

TPastasExcluidas::TPastasExcluidas(const QStringList &APastas)
{
    for (const QString &P : APastas) {
        const QString Canonica = TLumivoUtil::CaminhoCanonico(P);
        // Two spellings with the same canonical path are kept once, and a path without a canonical
        // form is dropped.
        if (!Canonica.isEmpty() && !FPastas.contains(Canonica))
            FPastas << Canonica;
    }
}

TPastasExcluidas TPastasExcluidas::DaConfiguracao(const TConfiguracao &AConfig, const QString &APastaTemp)
{
    QStringList Pastas{APastaTemp};
    for (const TDestinoConfig &D : AConfig.Destinos) {
        // A kind delivered another way has no folder here: its text names no
        // local path.
        const TLinhaTipoDestino &Tipo = TTiposDestino::DoCodigo(D.Tipo);
        if (D.Ativo && Tipo.TemCaminho && Tipo.Entrega == TFormaEntrega::CopiaPasta)
            Pastas << D.Caminho;
    }
    return TPastasExcluidas(Pastas);
}

QString TPastasExcluidas::PastaDoArquivo(const QString &AArquivo)
{
    const qsizetype Barra = AArquivo.lastIndexOf(u'/');
    // "/a/b.txt" gives "/a" and the folder path "/a/b/" gives "/a/b". In "/b.txt" the slash is at
    // 0, where left(0) would be empty, so the root is returned.
    return Barra > 0 ? AArquivo.left(Barra) : u"/"_s;
}

bool TPastasExcluidas::PastaExcluida(const QString &APastaDoArquivo, QString *AExcluida)
{
    auto It = FVistas.constFind(APastaDoArquivo);
    if (It == FVistas.constEnd()) {
        QString Achada;
        for (const QString &P : std::as_const(FPastas)) {
            if (TLumivoUtil::DentroDaPasta(APastaDoArquivo, P)) {
                Achada = P;
                // The first match wins: when excluded folders are nested, their order in FPastas
                // decides which one is reported.
                break;
            }
        }
        // The empty answer is stored too, so a folder outside the set is searched for only once.
        It = FVistas.insert(APastaDoArquivo, Achada);
    }
    *AExcluida = It.value();
    return !AExcluida->isEmpty();
}

QStringList TPastasExcluidas::Filtrar(QStringList &AArquivos)
{
    QStringList Novas;
    if (FPastas.isEmpty())
        return Novas;
    // Files of one folder come together: one canonical look-up per folder.
    QStringList Ficam;
    Ficam.reserve(AArquivos.size());
    for (const QString &Arquivo : std::as_const(AArquivos)) {
        QString Excluida;
        if (!PastaExcluida(PastaDoArquivo(Arquivo), &Excluida)) {
            Ficam << Arquivo;
            continue;
        }
        if (!FAvisadas.contains(Excluida)) {
            FAvisadas.insert(Excluida);
            Novas << Excluida;
        }
    }
    AArquivos = std::move(Ficam);
    return Novas;
}

QStringList TPastasExcluidas::Filtrar(TListaArquivos &AArquivos)
{
    QStringList Novas;
    if (FPastas.isEmpty())
        return Novas;
    // This pass stops at the first hit and reports nothing; without a hit the list is not filtered
    // at all. Its answers stay in FVistas for the pass below.
    bool Alguma = false;
    for (qsizetype I = 0; I < AArquivos.size() && !Alguma; ++I) {
        QString Excluida;
        Alguma = PastaExcluida(PastaDoArquivo(AArquivos.Pasta(I)), &Excluida);
    }
    if (!Alguma)
        return Novas;
    AArquivos.Filtrar([&](qsizetype I) {
        QString Excluida;
        if (!PastaExcluida(PastaDoArquivo(AArquivos.Pasta(I)), &Excluida))
            return true;
        if (!FAvisadas.contains(Excluida)) {
            FAvisadas.insert(Excluida);
            Novas << Excluida;
        }
        return false;
    });
    return Novas;
}

QString TPastasExcluidas::Mensagem(const QString &APasta)
{
    return u"Pasta de trabalho ou de destino dentro de uma pasta do backup, deixada de fora: %1"_s.arg(APasta);
}
