/*
 * Tracks the files a run creates, both in memory and in a journal on disk, and deletes them
 * afterwards. Definir comes first, since it sets the folder that holds the journal. Registrar and
 * Preparar then note each file before it exists, and Apagar removes them at the end of the run. If
 * the run never got that far, LimparSobras reads the journal before the next one and removes what
 * it lists.
 */
#include "engine/execucao/DiarioTrabalho.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/comum/AmbienteEtapa.h"
#include "engine/destinos/RegraRetencao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

const QString TDiarioTrabalho::KDiario = u".LumivoBackup-trabalho.lst"_s;

void TDiarioTrabalho::Definir(const QString &APasta, const QString &ABancoErp)
{
    FPasta = APasta;
    FBancoErp = ABancoErp.trimmed();
}

bool TDiarioTrabalho::EhBancoDoErp(const QString &ACaminho) const
{
    // With no ERP path set nothing matches, so an empty setting protects no file.
    return !FBancoErp.isEmpty() && TSistemaArquivos::MesmoArquivo(ACaminho, FBancoErp);
}

// Only the file name is written, as LimparSobras resolves it against the working folder. A
// repeated call adds a second line but no second entry in FCriados.
void TDiarioTrabalho::Registrar(const QString &ACaminho)
{
    TSistemaArquivos::AnexarLinha(JuntarCaminho(FPasta, KDiario), QFileInfo(ACaminho).fileName().toUtf8());
    if (!FCriados.contains(ACaminho))
        FCriados << ACaminho;
}

void TDiarioTrabalho::RegistrarParcial(const QString &ACaminho)
{
    // The full path is what later marks the line as a partial copy. It is not added to FCriados,
    // so Apagar leaves it alone.
    TSistemaArquivos::AnexarLinha(JuntarCaminho(FPasta, KDiario), QDir::cleanPath(ACaminho).toUtf8());
}

void TDiarioTrabalho::Preparar(const QString &ACaminho)
{
    Registrar(ACaminho);
    // Checked before the removal below, which would otherwise delete the ERP's database. Its name
    // is in the journal by now, but both cleanups skip that file.
    if (EhBancoDoErp(ACaminho))
        throw EErroArquivo(u"%1: o arquivo é o próprio banco do ERP."_s.arg(ACaminho));
    if (!TSistemaArquivos::RemoverEntrada(ACaminho))
        throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(ACaminho));
    TSistemaArquivos::CriarArquivoNovo(ACaminho);
}

namespace {

// A partial copy journaled by its full path: removed only when its name is
// one of the program's partial copies and its folder a destination's.
void RemoverParcial(const QString &ACaminho, const QStringList &APastasDestino, const TAmbienteEtapa &AAmbiente)
{
    const QFileInfo Info(ACaminho);
    // Asking about this one name gives an empty list when it is not a partial copy's. The
    // isSymLink test is needed because exists() follows links and is false for a dangling one.
    if (ParciaisAntigos({Info.fileName()}, {}).isEmpty() || (!Info.exists() && !Info.isSymLink()))
        return;
    bool NoDestino = false;
    for (const QString &Pasta : APastasDestino)
        NoDestino = NoDestino || (!Pasta.isEmpty() && TSistemaArquivos::MesmoArquivo(Info.path(), Pasta));
    if (NoDestino && TSistemaArquivos::RemoverEntrada(ACaminho))
        AAmbiente.Log(u"INFO"_s, u"DESTINO"_s, u"Cópia parcial antiga removida: "_s + ACaminho);
}

} // namespace

void TDiarioTrabalho::LimparSobras(const TAmbienteEtapa &AAmbiente, const QStringList &APastasDestino) const
{
    const QString Diario = JuntarCaminho(FPasta, KDiario);
    const QFileInfo InfoDiario(Diario);
    if (!InfoDiario.exists() && !InfoDiario.isSymLink())
        return;
    QStringList Nomes;
    {
        QFile F(Diario);
        // A journal that is itself a link is not read: the list stays empty and just the entry is
        // removed at the end.
        if (InfoDiario.isFile() && !InfoDiario.isSymLink() && F.open(QIODevice::ReadOnly))
            Nomes = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
    }
    QSet<QString> Vistos;
    for (QString Nome : std::as_const(Nomes)) {
        Nome = Nome.trimmed();
        // Absolute lines come from RegistrarParcial and go through the stricter test of name and
        // folder. Plain names continue below, where "dump.zip" is accepted but "../dump.zip" is
        // dropped for its slash.
        if (QDir::isAbsolutePath(Nome) && !Vistos.contains(Nome)) {
            Vistos.insert(Nome);
            RemoverParcial(Nome, APastasDestino, AAmbiente);
            continue;
        }
        // Only plain names of this folder: the journal never sends a
        // deletion anywhere else.
        if (Nome.isEmpty() || Nome == u"."_s || Nome == u".."_s || Nome == KDiario || Nome.contains(QLatin1Char('/'))
            || Nome.contains(QLatin1Char('\\')) || Vistos.contains(Nome))
            continue;
        Vistos.insert(Nome);
        const QString Caminho = JuntarCaminho(FPasta, Nome);
        const QFileInfo Info(Caminho);
        if (!Info.exists() && !Info.isSymLink())
            continue;
        if (EhBancoDoErp(Caminho))
            continue;
        if (TSistemaArquivos::RemoverEntrada(Caminho))
            AAmbiente.Log(u"INFO"_s, u"BACKUP"_s, u"Arquivo de uma execução interrompida removido: "_s + Nome);
        else
            AAmbiente.Log(u"AVISO"_s, u"BACKUP"_s,
                          u"Não foi possível remover o arquivo de uma execução interrompida: "_s + Caminho);
    }
    TSistemaArquivos::RemoverEntrada(Diario);
}

void TDiarioTrabalho::Apagar() const
{
    // Each one on its own: a failed deletion does not keep the others. Only
    // what this run created, never the ERP's database, never a delivered file.
    bool Tudo = true;
    for (const QString &A : FCriados) {
        const QFileInfo Info(A);
        if (!Info.exists() && !Info.isSymLink())
            continue;
        if (EhBancoDoErp(A))
            continue;
        // When a destination is the folder the run works in, the delivered file is also in
        // FCriados and has to stay.
        bool Entregue = false;
        for (const QString &E : FEntregues)
            Entregue = Entregue || TSistemaArquivos::MesmoArquivo(A, E);
        if (Entregue)
            continue;
        if (!TSistemaArquivos::RemoverEntrada(A))
            Tudo = false;
    }
    // After a failed deletion the journal stays, so the next LimparSobras can try again. Files
    // skipped on purpose do not count as failures.
    if (Tudo && !FPasta.isEmpty())
        TSistemaArquivos::RemoverEntrada(JuntarCaminho(FPasta, KDiario));
}
