/*
 * Writes fixture files and generates their content in memory. Both generators draw from a
 * QRandomGenerator seeded by the caller, so the order of the draws decides the bytes.
 */
#include "support/ArquivosTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <iterator>

void Escrever(const QString &ACaminho, const QByteArray &AConteudo)
{
    QDir().mkpath(QFileInfo(ACaminho).path());
    QFile F(ACaminho);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(ACaminho));
    F.write(AConteudo);
}

QByteArray TextoDeNotas(qint64 ATamanho, quint32 ASemente)
{
    static const char *const Palavras[] = {"cliente", "CNPJ", "endereço", "nota", "fiscal", "ICMS", "total",
                                           "produto", "estoque", "pedido", "quantidade", "unidade"};
    QRandomGenerator G(ASemente);
    QByteArray Dados;
    // The loop may pass the target by part of one entry, at most 17 bytes long, so 32 spare bytes
    // avoid a reallocation before the cut.
    Dados.reserve(ATamanho + 32);
    while (Dados.size() < ATamanho) {
        Dados += Palavras[G.bounded(int(std::size(Palavras)))];
        Dados += ' ';
        Dados += QByteArray::number(G.bounded(100000));
        Dados += G.bounded(6) == 0 ? '\n' : ';';
    }
    Dados.truncate(ATamanho);
    return Dados;
}

QByteArray BytesAleatorios(qint64 ATamanho, quint32 ASemente)
{
    QByteArray Dados(ATamanho, Qt::Uninitialized);
    QRandomGenerator G(ASemente);
    // Fills whole 4-byte words, then the rest singly: 10 bytes take 2 words and 2 single bytes.
    const qint64 Palavras = ATamanho / 4;
    G.fillRange(reinterpret_cast<quint32 *>(Dados.data()), Palavras);
    for (qint64 I = Palavras * 4; I < ATamanho; ++I)
        Dados[I] = char(G.bounded(256));
    return Dados;
}
