/*
 * Turns the settings tables into a JSON document and back into rows ready to store. Exportar walks
 * the tables read through TDmBackup, writes each column by its type and encrypts the password
 * columns with one key derived for the document. Verificar goes the other way: format, version and
 * password first, then tables, rows and fields, gathering errors and warnings without storing
 * anything. Importar runs Verificar and passes its rows on only when there is no error. Both
 * directions share the constants and helpers below, so a change there affects which documents can
 * be read.
 */
#include "store/TransferenciaConfig.h"

#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Verificar compares this text exactly; a document that carries another one is refused before its
// tables are looked at.
const QString KFormato = u"LumivoBackup.configuracao"_s;
// Encrypted into the document under the derived key. Getting these same bytes back proves the
// typed password before a settings field is opened.
const QByteArray KVerificador = "LumivoBackup";
// Written to the document too, yet Verificar accepts only this count, since DerivarChave takes no
// count of its own. Changing it makes documents with another count unreadable.
constexpr int KIteracoes = 200000;
constexpr int KTamSal = 16;
// The 256-bit key of AES-256. OpenSSL gets only a pointer and reads this many bytes from it.
constexpr int KTamChave = 32;
// 12 bytes is the IV length OpenSSL assumes for GCM, so no call sets it. Decifrar also cuts its
// input by this length and the tag's, so both directions must agree on them.
constexpr int KTamNonce = 12;
constexpr int KTamTag = 16;

using TCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The same password and salt give the same key, which is how Verificar rebuilds the key Exportar
// used. The iterations make this slow on purpose, so callers derive once per document and reuse
// the result.
QByteArray DerivarChave(const QString &ASenha, const QByteArray &ASal)
{
    QByteArray Chave(KTamChave, Qt::Uninitialized);
    // UTF-8 makes an accented password derive the same key whatever the locale of the machine.
    const QByteArray Senha = ASenha.toUtf8();
    if (PKCS5_PBKDF2_HMAC(Senha.constData(), int(Senha.size()), reinterpret_cast<const unsigned char *>(ASal.constData()),
                          int(ASal.size()), KIteracoes, EVP_sha256(), KTamChave,
                          reinterpret_cast<unsigned char *>(Chave.data())) != 1)
        throw EErroLumivo(u"Falha ao derivar a chave da senha do arquivo."_s);
    return Chave;
}

// nonce | cipher text | tag, in base64; AContexto is authenticated with it
// (a value moved to another field does not open).
QString Cifrar(const QByteArray &AChave, const QByteArray &AClaro, const QByteArray &AContexto)
{
    // A new nonce for each value: one key encrypts all the passwords of a document, and GCM must
    // not see a nonce twice under the same key.
    QByteArray Nonce(KTamNonce, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(Nonce.data()), KTamNonce) != 1)
        throw EErroLumivo(u"Falha ao cifrar as senhas."_s);
    TCtx Ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray Saida(AClaro.size() + 16, Qt::Uninitialized);
    int N = 0, Fim = 0;
    QByteArray Tag(KTamTag, Qt::Uninitialized);
    const auto *Chave = reinterpret_cast<const unsigned char *>(AChave.constData());
    const auto *Iv = reinterpret_cast<const unsigned char *>(Nonce.constData());
    // The order is fixed by GCM: key and nonce, context, text, final step, and only then can the
    // tag be read. The null output marks the context as data to authenticate, not encrypt. The
    // first update leaves the context's length in N, but the second overwrites it, so the final
    // step writes right after the cipher text.
    if (!Ctx || EVP_EncryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Chave, Iv) != 1
        || EVP_EncryptUpdate(Ctx.get(), nullptr, &N, reinterpret_cast<const unsigned char *>(AContexto.constData()),
                             int(AContexto.size())) != 1
        || EVP_EncryptUpdate(Ctx.get(), reinterpret_cast<unsigned char *>(Saida.data()), &N,
                             reinterpret_cast<const unsigned char *>(AClaro.constData()), int(AClaro.size())) != 1
        || EVP_EncryptFinal_ex(Ctx.get(), reinterpret_cast<unsigned char *>(Saida.data()) + N, &Fim) != 1
        || EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, KTamTag, Tag.data()) != 1)
        throw EErroLumivo(u"Falha ao cifrar as senhas."_s);
    Saida.truncate(N + Fim);
    // For the 12 bytes of KVerificador this joins 12 + 12 + 16 = 40 bytes, which become 56 base64
    // characters.
    return QString::fromLatin1((Nonce + Saida + Tag).toBase64());
}

// Reverses Cifrar. A short input, a wrong key, another context or altered bytes all return false
// and leave AClaro untouched, so the caller words the error.
bool Decifrar(const QByteArray &AChave, const QString &ACifrado, const QByteArray &AContexto, QByteArray *AClaro)
{
    const QByteArray Bruto = QByteArray::fromBase64(ACifrado.toLatin1());
    // An empty password still takes 12 + 16 = 28 bytes, so exactly 28 is valid and opens to an
    // empty text. Anything shorter cannot hold both a nonce and a tag.
    if (Bruto.size() < KTamNonce + KTamTag)
        return false;
    const QByteArray Nonce = Bruto.left(KTamNonce);
    QByteArray Tag = Bruto.right(KTamTag);
    const QByteArray Texto = Bruto.mid(KTamNonce, Bruto.size() - KTamNonce - KTamTag);
    TCtx Ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray Saida(Texto.size() + 16, Qt::Uninitialized);
    int N = 0, Fim = 0;
    const auto *Chave = reinterpret_cast<const unsigned char *>(AChave.constData());
    const auto *Iv = reinterpret_cast<const unsigned char *>(Nonce.constData());
    // The tag has to be set before the final call, which is the one that checks it. Until that
    // call succeeds the decrypted bytes are unproven, so AClaro is assigned only afterwards.
    if (!Ctx || EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Chave, Iv) != 1
        || EVP_DecryptUpdate(Ctx.get(), nullptr, &N, reinterpret_cast<const unsigned char *>(AContexto.constData()),
                             int(AContexto.size())) != 1
        || EVP_DecryptUpdate(Ctx.get(), reinterpret_cast<unsigned char *>(Saida.data()), &N,
                             reinterpret_cast<const unsigned char *>(Texto.constData()), int(Texto.size())) != 1
        || EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, KTamTag, Tag.data()) != 1
        || EVP_DecryptFinal_ex(Ctx.get(), reinterpret_cast<unsigned char *>(Saida.data()) + N, &Fim) != 1)
        return false;
    Saida.truncate(N + Fim);
    *AClaro = Saida;
    return true;
}

// Exportar and Verificar must build the same bytes here. Renaming a table or column therefore
// makes the values encrypted under the old name fail to open.
QByteArray Contexto(const QString &ATabela, const QString &AColuna)
{
    return (ATabela + u"."_s + AColuna).toUtf8();
}

bool EhData(const QMetaType &ATipo)
{
    return ATipo.id() == QMetaType::QDateTime || ATipo.id() == QMetaType::QDate || ATipo.id() == QMetaType::QTime;
}

bool EhInteiro(const QMetaType &ATipo)
{
    switch (ATipo.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The column's type, not the value's, picks the JSON form, so DeJson can undo it when given the
// same type. A type with no branch of its own is written as text.
QJsonValue ParaJson(const QVariant &AValor, const QMetaType &ATipo)
{
    if (AValor.isNull())
        return QJsonValue(QJsonValue::Null);
    // Keeps milliseconds and carries no time zone; DeJson parses with the same pattern, so the two
    // must change together.
    if (EhData(ATipo))
        return AValor.toDateTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    if (EhInteiro(ATipo))
        return QJsonValue(AValor.toLongLong());
    if (ATipo.id() == QMetaType::Double || ATipo.id() == QMetaType::Float)
        return AValor.toDouble();
    return AValor.toString();
}

// The stored value of a JSON field for a column of type ATipo; false when the
// JSON value does not fit the column.
bool DeJson(const QJsonValue &AValor, const QMetaType &ATipo, QVariant *AResultado)
{
    // The null keeps the column's type instead of being an untyped QVariant.
    if (AValor.isNull()) {
        *AResultado = QVariant(ATipo);
        return true;
    }
    if (EhData(ATipo)) {
        const QDateTime D = QDateTime::fromString(AValor.toString(), u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
        if (!AValor.isString() || !D.isValid())
            return false;
        *AResultado = D;
        return true;
    }
    if (EhInteiro(ATipo)) {
        // JSON numbers are doubles here, so a fraction is caught by the round trip: 2.5 becomes 2,
        // and 2.0 differs from 2.5, so it is refused, while 3 passes.
        const double D = AValor.toDouble();
        if (!AValor.isDouble() || D != double(qint64(D)))
            return false;
        *AResultado = qint64(D);
        return true;
    }
    if (ATipo.id() == QMetaType::Double || ATipo.id() == QMetaType::Float) {
        if (!AValor.isDouble())
            return false;
        *AResultado = AValor.toDouble();
        return true;
    }
    // No conversion is attempted: a number or boolean in a text column is an error.
    if (!AValor.isString())
        return false;
    *AResultado = AValor.toString();
    return true;
}

// Columns whose value is a path on this machine, with the condition under
// which the path is a local one.
bool CaminhoLocal(const QString &ATabela, const QString &AColuna, const QJsonObject &ALinha)
{
    if (ATabela == u"TB_CONFIG"_s) {
        // With a GBAK_HOST filled in, the database path belongs to that server and says nothing
        // about this machine's disk.
        if (AColuna == u"GBAK_BANCO_PATH"_s)
            return ALinha.value(u"GBAK_HOST"_s).toString().trimmed().isEmpty();
        return AColuna == u"PASTA_TEMP"_s || AColuna == u"GBAK_PATH"_s || AColuna == u"RCLONE_PATH"_s;
    }
    if (ATabela == u"TB_DESTINOS"_s) {
        const QString Tipo = ALinha.value(u"TIPO"_s).toString();
        // The SFTP private key is a file of this machine, like a folder.
        return (AColuna == u"CAMINHO"_s && Tipo != u"RCLONE"_s && Tipo != u"FTP"_s) || AColuna == u"FTP_ARQUIVO_CHAVE"_s;
    }
    return (ATabela == u"TB_PASTAS"_s || ATabela == u"TB_PASTAS_DOCS"_s) && AColuna == u"CAMINHO"_s;
}

bool CaminhoExiste(const QString &AColuna, const QString &ACaminho)
{
    if (QFileInfo::exists(ACaminho))
        return true;
    // A tool given by its name alone is looked up in PATH, as the run does.
    const bool Ferramenta = AColuna == u"GBAK_PATH"_s || AColuna == u"RCLONE_PATH"_s;
    // A bare name such as gbak passes when PATH has it; a value with a slash or backslash must
    // exist as written.
    return Ferramenta && !ACaminho.contains(QLatin1Char('/')) && !ACaminho.contains(QLatin1Char('\\'))
           && !QStandardPaths::findExecutable(ACaminho).isEmpty();
}

} // namespace

// Decides for Exportar, Verificar and Importar alike. The match is by part of the name, so a new
// secret column without SENHA in its name must be added here, or Exportar writes it as plain JSON.
bool TTransferenciaConfig::EhColunaSenha(const QString &AColuna)
{
    // The monitor's address carries its token in the path: stored
    // protected like the passwords, and carried like them.
    return AColuna.contains(u"SENHA"_s) || AColuna == u"URL_MONITORAMENTO"_s;
}

// Builds the document in memory and returns it whole; a failure on the way throws, so the caller
// does not get a partial one.
QByteArray TTransferenciaConfig::Exportar(TDmBackup &ADm, const QString &ASenhaArquivo)
{
    const bool ComSenhas = !ASenhaArquivo.isEmpty();
    QJsonObject Doc;
    Doc[u"formato"_s] = KFormato;
    Doc[u"versao"_s] = KVersaoFormato;
    Doc[u"exportadoEm"_s] = QDateTime::currentDateTime().toString(Qt::ISODate);
    QByteArray Chave;
    if (ComSenhas) {
        QByteArray Sal(KTamSal, Qt::Uninitialized);
        // The salt is new for each export, so the same password gives a different key each time.
        // It is stored in the document because the import needs it to derive the key again.
        if (RAND_bytes(reinterpret_cast<unsigned char *>(Sal.data()), KTamSal) != 1)
            throw EErroLumivo(u"Falha ao cifrar as senhas."_s);
        Chave = DerivarChave(ASenhaArquivo, Sal);
        QJsonObject Senhas;
        Senhas[u"kdf"_s] = u"PBKDF2-SHA256"_s;
        Senhas[u"iteracoes"_s] = KIteracoes;
        Senhas[u"sal"_s] = QString::fromLatin1(Sal.toBase64());
        Senhas[u"cifra"_s] = u"AES-256-GCM"_s;
        Senhas[u"verificador"_s] = Cifrar(Chave, KVerificador, "verificador");
        Doc[u"senhas"_s] = Senhas;
    }
    QJsonObject Tabelas;
    const QList<TDmBackup::TTabelaConfig> Lidas = ADm.LerTabelasConfiguracao();
    for (const TDmBackup::TTabelaConfig &T : Lidas) {
        // IDs are given by the database that imports; only the groups keep
        // theirs, to which their folders refer.
        const bool ManterId = T.Tabela == u"TB_GRUPOS_PASTA"_s;
        QJsonArray Linhas;
        for (const QVariantList &L : T.Linhas) {
            QJsonObject Linha;
            for (int I = 0; I < T.Colunas.size(); ++I) {
                const QString &C = T.Colunas[I];
                if (C == u"ID"_s && !ManterId)
                    continue;
                if (EhColunaSenha(C)) {
                    // The field is left out, not written empty: in a document without the "senhas"
                    // block, Verificar takes a password field as an error.
                    if (!ComSenhas)
                        continue;
                    bool Ok = false;
                    // The stored form is opened here and encrypted again under the file's key, so
                    // the importing side needs only the file's password. One value that cannot be
                    // opened stops the whole export.
                    const QString Claro = TProtecaoSenha::Abrir(L.value(I).toString(), &Ok);
                    if (!Ok)
                        throw EErroLumivo(
                            u"A senha de %1.%2 não pôde ser aberta nesta máquina; exporte sem senhas."_s.arg(T.Tabela, C));
                    Linha[C] = QJsonObject{{u"cifrado"_s, Cifrar(Chave, Claro.toUtf8(), Contexto(T.Tabela, C))}};
                    continue;
                }
                Linha[C] = ParaJson(L.value(I), T.Tipos.value(I));
            }
            Linhas.append(Linha);
        }
        Tabelas[T.Tabela] = Linhas;
    }
    Doc[u"tabelas"_s] = Tabelas;
    return QJsonDocument(Doc).toJson(QJsonDocument::Indented);
}

// Text that does not parse yields an empty object and so false; Verificar is the one that reports
// the syntax error.
bool TTransferenciaConfig::TemSenhas(const QByteArray &ADocumento)
{
    return QJsonDocument::fromJson(ADocumento).object().value(u"senhas"_s).isObject();
}

// The first checks return at once, since nothing later makes sense without them. From the tables
// on, errors accumulate so that the user sees them together. V.Tabelas may be incomplete when
// there are errors and is fit to store only when Ok() holds.
TTransferenciaConfig::TVerificacao TTransferenciaConfig::Verificar(TDmBackup &ADm, const QByteArray &ADocumento,
                                                                   const QString &ASenhaArquivo)
{
    TVerificacao V;
    QJsonParseError ErroJson{};
    const QJsonDocument Json = QJsonDocument::fromJson(ADocumento, &ErroJson);
    if (ErroJson.error != QJsonParseError::NoError || !Json.isObject()) {
        V.Erros << (ErroJson.error != QJsonParseError::NoError
                        ? u"O arquivo não é um JSON válido: %1 (posição %2)."_s.arg(ErroJson.errorString())
                              .arg(ErroJson.offset)
                        : u"O arquivo não é um JSON válido: o documento deve ser um objeto."_s);
        return V;
    }
    const QJsonObject Doc = Json.object();
    if (Doc.value(u"formato"_s).toString() != KFormato) {
        V.Erros << u"O arquivo não é uma exportação de configurações do Lumivo Backup."_s;
        return V;
    }
    const QJsonValue Versao = Doc.value(u"versao"_s);
    if (!Versao.isDouble() || Versao.toDouble() != KVersaoFormato) {
        V.Erros << u"Versão de formato desconhecida: %1 (esta versão do programa lê a versão %2)."_s
                       .arg(Versao.isUndefined() ? u"ausente"_s : Versao.toVariant().toString())
                       .arg(KVersaoFormato);
        return V;
    }

    // Passwords: present only encrypted, and then the file's password opens them.
    QByteArray Chave;
    const bool ComSenhas = Doc.value(u"senhas"_s).isObject();
    if (ComSenhas) {
        const QJsonObject S = Doc.value(u"senhas"_s).toObject();
        const QByteArray Sal = QByteArray::fromBase64(S.value(u"sal"_s).toString().toLatin1());
        QByteArray Claro;
        // These are compared with the constants before deriving, since DerivarChave would
        // otherwise produce a key that cannot match.
        if (S.value(u"kdf"_s).toString() != u"PBKDF2-SHA256"_s || S.value(u"iteracoes"_s).toInt() != KIteracoes
            || Sal.size() != KTamSal) {
            V.Erros << u"Cifra das senhas desconhecida no arquivo."_s;
        } else if (ASenhaArquivo.isEmpty()) {
            V.Erros << u"O arquivo contém senhas cifradas: informe a senha do arquivo."_s;
        } else {
            Chave = DerivarChave(ASenhaArquivo, Sal);
            // Tested once here, a wrong password gives one clear message instead of a decryption
            // error for each password field.
            if (!Decifrar(Chave, S.value(u"verificador"_s).toString(), "verificador", &Claro) || Claro != KVerificador)
                V.Erros << u"Senha do arquivo incorreta."_s;
        }
        if (!V.Erros.isEmpty())
            return V;
    } else {
        V.Avisos << u"O arquivo não contém as senhas: informe-as na janela de configurações depois de importar."_s;
    }

    const QJsonValue TabelasJson = Doc.value(u"tabelas"_s);
    if (!TabelasJson.isObject()) {
        V.Erros << u"Falta o campo \"tabelas\"."_s;
        return V;
    }
    const QJsonObject Tabelas = TabelasJson.toObject();
    const QStringList Conhecidas = TDmBackup::TabelasConfiguracao();
    for (auto It = Tabelas.constBegin(); It != Tabelas.constEnd(); ++It) {
        if (!Conhecidas.contains(It.key()))
            V.Erros << u"Tabela desconhecida: %1."_s.arg(It.key());
    }
    QSet<qint64> IdsGrupos;
    QList<QPair<qint64, QString>> GruposDasPastas;
    for (const QString &Tabela : Conhecidas) {
        const QJsonValue Valor = Tabelas.value(Tabela);
        // A table absent from the document reads as undefined and fails this test too, so even an
        // empty table must be present as an empty array.
        if (!Valor.isArray()) {
            V.Erros << u"Falta a tabela %1."_s.arg(Tabela);
            continue;
        }
        const QJsonArray Linhas = Valor.toArray();
        if (Tabela == u"TB_CONFIG"_s && Linhas.size() != 1) {
            V.Erros << u"A tabela TB_CONFIG deve ter exatamente uma linha (tem %1)."_s.arg(Linhas.size());
            continue;
        }
        TDmBackup::TTabelaConfig Estrutura = ADm.EstruturaTabela(Tabela);
        const bool ComId = Tabela == u"TB_GRUPOS_PASTA"_s;
        TDmBackup::TTabelaConfig Destino;
        Destino.Tabela = Tabela;
        // Builds the column list the document must follow, leaving out ID just as Exportar does.
        // An ID in another table is therefore reported as an unknown field.
        for (int I = 0; I < Estrutura.Colunas.size(); ++I) {
            if (Estrutura.Colunas[I] == u"ID"_s && !ComId)
                continue;
            Destino.Colunas << Estrutura.Colunas[I];
            Destino.Tipos << Estrutura.Tipos[I];
        }
        for (qsizetype N = 0; N < Linhas.size(); ++N) {
            const QString Onde = u"%1, linha %2"_s.arg(Tabela).arg(N + 1);
            if (!Linhas[N].isObject()) {
                V.Erros << u"%1: a linha deve ser um objeto."_s.arg(Onde);
                continue;
            }
            const QJsonObject Linha = Linhas[N].toObject();
            for (auto C = Linha.constBegin(); C != Linha.constEnd(); ++C) {
                if (!Destino.Colunas.contains(C.key()))
                    V.Erros << u"%1: campo desconhecido %2."_s.arg(Onde, C.key());
            }
            QVariantList Valores;
            // Each pass adds exactly one value, a placeholder on error, so that Valores stays
            // aligned with Destino.Colunas. Importar relies on this when it indexes rows by
            // column.
            for (int I = 0; I < Destino.Colunas.size(); ++I) {
                const QString &Coluna = Destino.Colunas[I];
                const QMetaType &Tipo = Destino.Tipos[I];
                if (EhColunaSenha(Coluna)) {
                    if (!ComSenhas) {
                        // Without encrypted passwords the column is still stored, as an empty
                        // text; a password found in the document in this case is refused, not
                        // used.
                        Valores << QString();
                        if (Linha.contains(Coluna))
                            V.Erros << u"%1: a senha %2 está em texto claro; exporte com --com-senhas."_s.arg(Onde, Coluna);
                        continue;
                    }
                    const QString Cifrado = Linha.value(Coluna).toObject().value(u"cifrado"_s).toString();
                    QByteArray Claro;
                    if (!Linha.contains(Coluna)) {
                        V.Erros << u"%1: falta o campo %2."_s.arg(Onde, Coluna);
                    } else if (!Decifrar(Chave, Cifrado, Contexto(Tabela, Coluna), &Claro)) {
                        V.Erros << u"%1: a senha %2 não pôde ser decifrada."_s.arg(Onde, Coluna);
                    } else {
                        Valores << QString::fromUtf8(Claro);
                        continue;
                    }
                    Valores << QString();
                    continue;
                }
                // A null must be written out, as ParaJson does; a missing field is an error, not a
                // null.
                if (!Linha.contains(Coluna)) {
                    V.Erros << u"%1: falta o campo %2."_s.arg(Onde, Coluna);
                    Valores << QVariant();
                    continue;
                }
                QVariant Convertido;
                if (!DeJson(Linha.value(Coluna), Tipo, &Convertido)) {
                    V.Erros << u"%1: valor inválido no campo %2."_s.arg(Onde, Coluna);
                    Valores << QVariant();
                    continue;
                }
                Valores << Convertido;
                const QString Texto = Convertido.toString().trimmed();
                // A path that is not found is only a warning, because settings may be imported
                // before the folders exist. Blank and remote paths are not looked up.
                if (Convertido.typeId() == QMetaType::QString && !Texto.isEmpty() && CaminhoLocal(Tabela, Coluna, Linha)
                    && !CaminhoExiste(Coluna, Texto))
                    V.Avisos << u"%1: caminho não encontrado nesta máquina em %2: %3"_s.arg(Onde, Coluna, Texto);
            }
            if (ComId)
                IdsGrupos.insert(Linha.value(u"ID"_s).toInteger());
            // Only noted here and compared after the loop, so the check does not depend on the
            // groups being read before the folders.
            if (Tabela == u"TB_PASTAS"_s)
                GruposDasPastas << qMakePair(Linha.value(u"ID_GRUPO"_s).toInteger(), Onde);
            Destino.Linhas << Valores;
        }
        V.Tabelas << Destino;
    }
    for (const auto &G : GruposDasPastas) {
        if (!IdsGrupos.contains(G.first))
            V.Erros << u"%1: ID_GRUPO %2 não corresponde a nenhum grupo do arquivo."_s.arg(G.second).arg(G.first);
    }
    // A set drops repeats: group IDs 1, 2, 2 leave two entries for three rows, and the sizes
    // differ.
    if (IdsGrupos.size() != Tabelas.value(u"TB_GRUPOS_PASTA"_s).toArray().size())
        V.Erros << u"TB_GRUPOS_PASTA: IDs de grupo repetidos."_s;
    return V;
}

TTransferenciaConfig::TVerificacao TTransferenciaConfig::Importar(TDmBackup &ADm, const QByteArray &ADocumento,
                                                                  const QString &AArquivo, const QString &ASenhaArquivo)
{
    // Verifies again on its own, so a caller need not have called Verificar before.
    TVerificacao V = Verificar(ADm, ADocumento, ASenhaArquivo);
    if (!V.Ok())
        return V;
    // Passwords are stored in their protected form, as the settings window does.
    for (TDmBackup::TTabelaConfig &T : V.Tabelas) {
        for (int I = 0; I < T.Colunas.size(); ++I) {
            if (!EhColunaSenha(T.Colunas[I]))
                continue;
            // Replaces the plain text in place before storing, so the verification returned on
            // success holds the protected forms. Empty passwords go through the same call.
            for (QVariantList &L : T.Linhas)
                L[I] = TProtecaoSenha::Proteger(L[I].toString());
        }
    }
    ADm.SubstituirConfiguracao(V.Tabelas, u"Configurações importadas de %1."_s.arg(AArquivo));
    return V;
}
