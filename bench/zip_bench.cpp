// Benchmark driver for the archive writer (not a test; see bench/README.md).
//
//   lumivo_zip_bench <out.zip> <folder-or-file>...   archive with TZipWriter
//   (with LUMIVO_SENHA_ARQUIVO set, every entry is encrypted with AES-256)
//   lumivo_zip_bench --copy <src> <dst>              QFile::copy of one file
//   lumivo_zip_bench --copy-entrega <src> <dst>      the engine's delivery copy (TCopiaArquivo)
//   lumivo_zip_bench --copy-laco <src> <dst>         read/write loop, 4 MiB blocks
//   lumivo_zip_bench --gerar <folder> [MiB-banco]    make the test corpus
#include "engine/arquivos/CopiaArquivo.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/zip/ZipWriter.h"
#include "util/ErroLumivo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

void Escrever(const QString &ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

int Compactar(const QString &AZip, const QStringList &AOrigens)
{
    QElapsedTimer Relogio;
    Relogio.start();
    TZipWriter W;
    // Encrypted (AES-256) with the password in LUMIVO_SENHA_ARQUIVO, when set.
    if (qEnvironmentVariableIsSet("LUMIVO_SENHA_ARQUIVO"))
        W.DefinirSenha(qEnvironmentVariable("LUMIVO_SENHA_ARQUIVO"));
    W.Criar(AZip);
    int Falhas = 0;
    for (const QString &Origem : AOrigens) {
        const QFileInfo Info(Origem);
        QStringList Arquivos;
        QString Base;
        if (Info.isDir()) {
            Arquivos = TListagemArquivos::Listar(Origem, u"*.*"_s, true);
            Base = Info.absoluteDir().absolutePath();
        } else {
            Arquivos = {Info.absoluteFilePath()};
            Base = Info.absolutePath();
        }
        const QDir Raiz(Base);
        for (const QString &Arquivo : std::as_const(Arquivos)) {
            try {
                W.AdicionarArquivo(Arquivo, Raiz.relativeFilePath(Arquivo));
            } catch (const EErroArquivo &E) {
                if (W.Inutilizado())
                    throw;
                ++Falhas;
                Escrever(E.Mensagem());
            }
        }
    }
    W.Fechar();
    Escrever(u"%1 entradas, %2 bytes originais, %3 falhas, %4 ms"_s.arg(W.QtdEntradas())
                 .arg(W.BytesOriginais())
                 .arg(Falhas)
                 .arg(Relogio.elapsed()));
    return Falhas == 0 ? 0 : 2;
}

int Copiar(const QString &AOrigem, const QString &ADestino)
{
    QFile::remove(ADestino);
    if (!QFile::copy(AOrigem, ADestino)) {
        Escrever(u"Falha ao copiar \"%1\" para \"%2\""_s.arg(AOrigem, ADestino));
        return 1;
    }
    return 0;
}

int CopiarEmLaco(const QString &AOrigem, const QString &ADestino)
{
    QFile Origem(AOrigem), Destino(ADestino);
    if (!Origem.open(QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !Destino.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        Escrever(u"Falha ao abrir \"%1\" ou \"%2\""_s.arg(AOrigem, ADestino));
        return 1;
    }
    QByteArray Bloco(4 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 Lido = Origem.read(Bloco.data(), Bloco.size());
        if (Lido < 0 || (Lido > 0 && Destino.write(Bloco.constData(), Lido) != Lido)) {
            Escrever(u"Falha ao copiar \"%1\" para \"%2\""_s.arg(AOrigem, ADestino));
            return 1;
        }
        if (Lido == 0)
            return 0;
    }
}

// Corpus shaped like our users' folders: fiscal XML documents by month, some
// PDFs and one large database file.
class TGerador
{
public:
    explicit TGerador(const QString &APasta)
        : FPasta(APasta), G(20240101)
    {
        // One issuer certificate shared by every document, as in real ones.
        FCertificado = Base64(1800);
    }

    void Tudo(qint64 AMiBBanco)
    {
        for (int I = 0; I < 3000; ++I)
            Gravar(u"NFE/2024-%1/%2-nfe.xml"_s.arg(I % 12 + 1, 2, 10, QChar(u'0')).arg(Chave(I)), Xml(I));
        for (int I = 0; I < 40; ++I)
            Gravar(u"PDF/DANFE-%1.pdf"_s.arg(I, 4, 10, QChar(u'0')), Pdf());
        Banco(u"DADOS/EMPRESA.FDB"_s, AMiBBanco << 20);
    }

private:
    QString FPasta;
    QRandomGenerator G;
    QByteArray FCertificado;

    static constexpr const char *Nomes[] = {"COMERCIO DE ALIMENTOS", "DISTRIBUIDORA", "MATERIAIS DE CONSTRUCAO",
                                            "AUTO PECAS", "FARMACIA", "SUPERMERCADO", "PAPELARIA", "INDUSTRIA",
                                            "TRANSPORTES", "SERVICOS"};
    static constexpr const char *Cidades[] = {"SAO PAULO", "CAMPINAS", "CURITIBA", "BELO HORIZONTE",
                                              "PORTO ALEGRE", "GOIANIA", "RECIFE", "SALVADOR"};
    static constexpr const char *Produtos[] = {"ARROZ TIPO 1 5KG", "FEIJAO CARIOCA 1KG", "OLEO DE SOJA 900ML",
                                               "CIMENTO CP II 50KG", "PARAFUSO SEXTAVADO 10MM", "FILTRO DE OLEO",
                                               "PASTILHA DE FREIO", "CADERNO 96 FOLHAS", "CANETA ESFEROGRAFICA AZUL",
                                               "DIPIRONA 500MG 10 COMP", "DETERGENTE NEUTRO 500ML", "CAFE TORRADO 500G"};

    QByteArray Digitos(int N)
    {
        QByteArray S(N, '0');
        for (int I = 0; I < N; ++I)
            S[I] = char('0' + G.bounded(10));
        return S;
    }
    QByteArray Base64(int N)
    {
        QByteArray S(N * 3 / 4, Qt::Uninitialized);
        for (char &C : S)
            C = char(G.bounded(256));
        return S.toBase64();
    }
    QByteArray Valor(int AMax) { return QByteArray::number(G.bounded(AMax)) + '.' + Digitos(2); }
    template <size_t N> const char *Um(const char *const (&ALista)[N]) { return ALista[G.bounded(int(N))]; }
    QString Chave(int I) { return u"3524%1%2"_s.arg(I, 8, 10, QChar(u'0')).arg(QString::fromLatin1(Digitos(32))); }

    void Gravar(const QString &ANome, const QByteArray &ADados)
    {
        const QString C = FPasta + u'/' + ANome;
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        if (!F.open(QIODevice::WriteOnly) || F.write(ADados) != ADados.size())
            qFatal("falha ao gravar o corpus");
    }

    QByteArray Xml(int ANumero)
    {
        QByteArray X;
        X += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
             "versao=\"4.00\"><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe";
        X += Digitos(44) + "\" versao=\"4.00\"><ide><cUF>35</cUF><cNF>" + Digitos(8)
             + "</cNF><natOp>VENDA DE MERCADORIA</natOp><mod>55</mod><serie>1</serie><nNF>"
             + QByteArray::number(ANumero + 1) + "</nNF><dhEmi>2024-" + QByteArray::number(ANumero % 12 + 1)
             + "-15T10:" + Digitos(2) + ":00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
               "<tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>" + Digitos(1) + "</cDV><tpAmb>1</tpAmb></ide>";
        for (const char *Papel : {"emit", "dest"}) {
            X += QByteArray("<") + Papel + "><CNPJ>" + Digitos(14) + "</CNPJ><xNome>" + Um(Nomes) + " "
                 + Digitos(3) + " LTDA</xNome><ender" + (Papel[0] == 'e' ? "Emit" : "Dest") + "><xLgr>RUA "
                 + Digitos(2) + " DE " + Um(Cidades) + "</xLgr><nro>" + Digitos(3) + "</nro><xBairro>CENTRO</xBairro>"
                 + "<xMun>" + Um(Cidades) + "</xMun><UF>SP</UF><CEP>" + Digitos(8) + "</CEP></ender"
                 + (Papel[0] == 'e' ? "Emit" : "Dest") + "><IE>" + Digitos(12) + "</IE></" + Papel + ">";
        }
        const int Itens = 2 + G.bounded(36);
        for (int I = 1; I <= Itens; ++I) {
            X += "<det nItem=\"" + QByteArray::number(I) + "\"><prod><cProd>" + Digitos(6) + "</cProd><cEAN>"
                 + Digitos(13) + "</cEAN><xProd>" + Um(Produtos) + "</xProd><NCM>" + Digitos(8)
                 + "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + Valor(100) + "00</qCom><vUnCom>" + Valor(500)
                 + "</vUnCom><vProd>" + Valor(5000) + "</vProd><cEANTrib>" + Digitos(13)
                 + "</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>" + Valor(500)
                 + "</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>" + Valor(200)
                 + "</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>" + Valor(5000)
                 + "</vBC><pICMS>18.00</pICMS><vICMS>" + Valor(900)
                 + "</vICMS></ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>" + Valor(5000)
                 + "</vBC><pPIS>1.65</pPIS><vPIS>" + Valor(90) + "</vPIS></PISAliq></PIS><COFINS><COFINSAliq>"
                 + "<CST>01</CST><vBC>" + Valor(5000) + "</vBC><pCOFINS>7.60</pCOFINS><vCOFINS>" + Valor(400)
                 + "</vCOFINS></COFINSAliq></COFINS></imposto></det>";
        }
        X += "<total><ICMSTot><vBC>" + Valor(90000) + "</vBC><vICMS>" + Valor(9000) + "</vICMS><vProd>" + Valor(90000)
             + "</vProd><vNF>" + Valor(90000) + "</vNF></ICMSTot></total><transp><modFrete>0</modFrete></transp>"
             + "<infAdic><infCpl>DOCUMENTO EMITIDO POR ME OU EPP OPTANTE PELO SIMPLES NACIONAL</infCpl></infAdic>"
             + "</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><DigestValue>"
             + Base64(20) + "</DigestValue></SignedInfo><SignatureValue>" + Base64(256)
             + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + FCertificado
             + "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao=\"4.00\"><infProt>"
             + "<nProt>" + Digitos(15) + "</nProt><digVal>" + Base64(20) + "</digVal><cStat>100</cStat>"
             + "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
        return X;
    }

    QByteArray Pdf()
    {
        QByteArray P = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
        for (int I = 0; I < 30; ++I)
            P += "BT /F1 10 Tf 40 " + QByteArray::number(800 - I * 20) + " Td (" + Um(Produtos) + " "
                 + Valor(1000) + ") Tj ET\n";
        const int Imagem = (150 + G.bounded(450)) * 1024;
        P += "3 0 obj << /Filter /DCTDecode /Length " + QByteArray::number(Imagem) + " >> stream\n";
        QByteArray Bytes(Imagem, Qt::Uninitialized);
        for (char &C : Bytes)
            C = char(G.bounded(256));
        P += Bytes + "\nendstream endobj\n%%EOF\n";
        return P;
    }

    // Fixed 256-byte records with random fields and zero padding, in 4 KiB pages.
    void Banco(const QString &ANome, qint64 ATamanho)
    {
        const QString C = FPasta + u'/' + ANome;
        QDir().mkpath(QFileInfo(C).absolutePath());
        QFile F(C);
        if (!F.open(QIODevice::WriteOnly))
            qFatal("falha ao gravar o corpus");
        QByteArray Pagina;
        qint64 Feito = 0;
        qint64 Id = 1;
        while (Feito < ATamanho) {
            Pagina.fill('\0', 4096);
            for (int R = 0; R < 15; ++R) {
                QByteArray Reg = QByteArray::number(Id++) + '|' + Um(Nomes) + ' ' + Digitos(4) + '|' + Um(Cidades)
                                 + '|' + Digitos(14) + "|2024-" + Digitos(2) + '-' + Digitos(2) + '|' + Valor(100000)
                                 + '|' + Um(Produtos) + '|' + (G.bounded(4) == 0 ? "CANCELADO" : "ATIVO");
                Pagina.replace(16 + R * 270, Reg.size(), Reg);
            }
            if (F.write(Pagina) != Pagina.size())
                qFatal("falha ao gravar o corpus");
            Feito += Pagina.size();
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    try {
        if (Args.size() == 3 && Args[0] == u"--copy"_s)
            return Copiar(Args[1], Args[2]);
        if (Args.size() == 3 && Args[0] == u"--copy-entrega"_s)
            return TCopiaArquivo::Copiar(Args[1], Args[2]) ? 0 : 1;
        if (Args.size() == 3 && Args[0] == u"--copy-laco"_s)
            return CopiarEmLaco(Args[1], Args[2]);
        if (Args.size() >= 2 && Args[0] == u"--gerar"_s) {
            TGerador(Args[1]).Tudo(Args.size() > 2 ? Args[2].toLongLong() : 300);
            return 0;
        }
        if (Args.size() >= 2 && !Args[0].startsWith(u"--"_s))
            return Compactar(Args[0], Args.mid(1));
    } catch (const EErroLumivo &E) {
        Escrever(E.Mensagem());
        return 1;
    }
    Escrever(u"uso: lumivo_zip_bench <saida.zip> <pasta-ou-arquivo>...\n"
             u"     lumivo_zip_bench --copy <origem> <destino>\n"
             u"     lumivo_zip_bench --copy-laco <origem> <destino>\n"
             u"     lumivo_zip_bench --gerar <pasta> [MiB do banco]"_s);
    return 1;
}
