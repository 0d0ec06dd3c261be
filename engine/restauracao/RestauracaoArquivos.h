#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// One entry of an archive as the restore sees it.
struct TEntradaArquivo {
    int Indice = -1;           // position in the archive
    QString Nome;              // entry name ("/" separators; folders end with "/")
    qint64 Tamanho = 0;        // uncompressed size
    qint64 Compactado = 0;     // compressed size
    QDateTime Data;            // modification time stored in the archive
    quint32 Crc = 0;
    bool Pasta = false;        // folder entry
    bool Link = false;         // symbolic link entry (never restored)
    bool NomeBruto = false;    // name stored without the UTF-8 flag and not valid UTF-8
    bool Cifrada = false;      // encrypted (AES): its data needs the archive's password
};

// What to do when a restored file's final name is already taken.
enum class TConflitoRestauracao { Substituir, ManterAmbos, Ignorar };

struct TOpcoesRestauracao {
    QString PastaDestino;                 // created when missing
    QStringList Selecao;                  // entry names or prefixes ("Sistema/", "BANCO/x.fdb"); empty = all
    // Asked for each file whose final name exists; unset = keep both.
    std::function<TConflitoRestauracao(const QString &ACaminhoExistente)> AoConflito;
    // Current entry, bytes written so far and bytes to write in total.
    std::function<void(const QString &AEntrada, qint64 AFeitos, qint64 ATotal)> AoProgresso;
    // Level ("INFO", "AVISO", "ERRO"), message and detail for the event log.
    std::function<void(const QString &ANivel, const QString &AMensagem, const QString &ADetalhe)> AoRegistrar;
    const std::atomic<bool> *Cancelar = nullptr;
    // Password of an encrypted archive (never logged).
    QString Senha;
};

struct TResultadoRestauracao {
    int Restaurados = 0;
    int Ignorados = 0;      // skipped by the conflict answer
    int Recusados = 0;      // names that would leave the target, links
    int Falhas = 0;         // read, CRC or write failures
    qint64 Bytes = 0;
    bool Cancelado = false;
    QStringList Erros;      // one line per refused or failed entry
    QStringList Gravados;   // final paths written
};

// Reads archives and restores their files into a folder.
//
// Every file is written under a temporary name in its final folder and takes
// its final name only after its whole content was read and its CRC-32 and size
// matched the archive's: a damaged entry, a failure or a cancel never leaves a
// partial file under a final name. Entries whose names would leave the target
// (absolute paths, "..", drive letters, links, or a folder of the target that
// is a link to elsewhere) are refused and named in the result.
class TRestauracaoArquivos
{
public:
    // Entries of the archive; throws EErroArquivo when it cannot be read.
    static QList<TEntradaArquivo> LerConteudo(const QString &AArquivoZip);

    // True when AEntrada belongs to the selection (empty selection = all).
    static bool Selecionada(const QString &AEntrada, const QStringList &ASelecao);

    // Relative path (with "/" separators) under which an entry may be written,
    // or an empty text when the name would leave the target folder.
    static QString CaminhoSeguro(const QString &ANome);

    // "name (restaurado).ext", then "name (restaurado 2).ext", … : the first
    // name not taken in the file's folder.
    static QString NomeManterAmbos(const QString &ACaminho);

    // Restores the selected entries; throws EErroArquivo only when the archive
    // itself cannot be opened or the target folder cannot be created, and
    // ESenhaArquivo ("Senha incorreta para <arquivo>"), before anything is
    // written, when the archive is encrypted and AOpcoes.Senha does not open it.
    static TResultadoRestauracao Restaurar(const QString &AArquivoZip, const TOpcoesRestauracao &AOpcoes);
};
