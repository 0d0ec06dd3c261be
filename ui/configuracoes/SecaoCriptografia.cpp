/*
 * Edits the encryption switch and the password of the backups, rates the password while it is
 * typed, and checks it before a save. The expected order is Preencher, Validar, Gravar: Preencher
 * remembers the loaded switch and password, Validar compares the fields with that memory to decide
 * whether to ask for confirmation, and Gravar writes the row without checking again.
 * AtualizarEstado runs after changes to the switch or the first password field and keeps the
 * enabled fields and the strength hint in step.
 */
#include "ui/configuracoes/SecaoCriptografia.h"

#include "store/RowSet.h"
#include "ui/comum/CaixaMensagem.h"
#include "ui/comum/Visual.h"
#include "ui/configuracoes/RegrasConfiguracao.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;
namespace C = TVisual;

namespace {
// Stored protected (nonce, tag, base64) in a column of 1000; a typed
// character may take up to 3 bytes.
constexpr int KTamanhoSenha = 128;

QLineEdit *CampoSenha(QWidget *APai, const QString &ANome)
{
    auto *E = new QLineEdit(APai);
    E->setObjectName(ANome);
    C::CampoSenha(E);
    // 128 characters of up to 3 bytes give 384 bytes, or 512 in base64, which leaves room in the
    // column for the nonce and tag. setText cuts at this limit too.
    E->setMaxLength(KTamanhoSenha);
    return E;
}
} // namespace

TSecaoCriptografia::TSecaoCriptografia(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(u"secGeralCriptografia"_s);
    int L = 0;
    auto *G = C::GradeFormulario(this, L, u"CRIPTOGRAFIA DOS BACKUPS"_s);
    chkGeralCriptografar = new QCheckBox(u"Criptografar os arquivos de backup (AES-256)"_s, this);
    chkGeralCriptografar->setObjectName(u"chkGeralCriptografar"_s);
    G->addWidget(chkGeralCriptografar, L++, 1);

    edtGeralSenhaBackup = CampoSenha(this, u"edtGeralSenhaBackup"_s);
    G->addWidget(C::Rotulo(u"Senha dos backups:"_s, this), L, 0);
    G->addWidget(edtGeralSenhaBackup, L++, 1);
    edtGeralSenhaBackupConf = CampoSenha(this, u"edtGeralSenhaBackupConf"_s);
    G->addWidget(C::Rotulo(u"Confirme a senha:"_s, this), L, 0);
    G->addWidget(edtGeralSenhaBackupConf, L++, 1);
    lblGeralForcaSenha = C::Dica(QString(), this);
    lblGeralForcaSenha->setObjectName(u"lblGeralForcaSenha"_s);
    G->addWidget(lblGeralForcaSenha, L++, 1);
    lblGeralSenhaBackupIlegivel = C::Dica(u"(a senha gravada não pôde ser lida neste computador: digite-a novamente)"_s, this);
    lblGeralSenhaBackupIlegivel->setObjectName(u"lblGeralSenhaBackupIlegivel"_s);
    lblGeralSenhaBackupIlegivel->setWordWrap(true);
    lblGeralSenhaBackupIlegivel->setVisible(false);
    G->addWidget(lblGeralSenhaBackupIlegivel, L++, 1);
    QLabel *Uso = C::Dica(u"Os nomes e tamanhos dos arquivos continuam visíveis no ZIP; o conteúdo só abre com a senha "
                          "(7-Zip, WinZip ou a restauração deste programa)."_s,
                          this);
    Uso->setWordWrap(true);
    G->addWidget(Uso, L++, 1);

    connect(chkGeralCriptografar, &QCheckBox::toggled, this, &TSecaoCriptografia::AtualizarEstado);
    connect(edtGeralSenhaBackup, &QLineEdit::textChanged, this, &TSecaoCriptografia::AtualizarEstado);
    // textEdited comes only from the user's typing, not from setText, so Preencher can fill the
    // field without hiding the hint it shows.
    connect(edtGeralSenhaBackup, &QLineEdit::textEdited, lblGeralSenhaBackupIlegivel, &QWidget::hide);
    AtualizarEstado();
}

// Rates by length and by how many of four character classes occur. "abcdefgh1234" has 12
// characters but two classes, so it is medium; with one letter capitalised it is strong. Sixteen
// characters are strong whatever they are, and fifteen lowercase letters are weak.
QString TSecaoCriptografia::ForcaSenha(const QString &ASenha)
{
    if (ASenha.isEmpty())
        return {};
    bool Minuscula = false, Maiuscula = false, Digito = false, Outro = false;
    for (const QChar Ch : ASenha) {
        // Spaces, symbols and letters without case all land in the last class.
        if (Ch.isLower())
            Minuscula = true;
        else if (Ch.isUpper())
            Maiuscula = true;
        else if (Ch.isDigit())
            Digito = true;
        else
            Outro = true;
    }
    const int Classes = int(Minuscula) + int(Maiuscula) + int(Digito) + int(Outro);
    const qsizetype N = ASenha.size();
    if (N >= 16 || (N >= 12 && Classes >= 3))
        return u"Senha forte"_s;
    if (N >= 8 && Classes >= 2)
        return u"Senha média: use 12 caracteres ou mais, misturando letras, números e símbolos"_s;
    return u"Senha fraca: use 12 caracteres ou mais, misturando letras, números e símbolos"_s;
}

void TSecaoCriptografia::AtualizarEstado()
{
    const bool Ativa = chkGeralCriptografar->isChecked();
    edtGeralSenhaBackup->setEnabled(Ativa);
    edtGeralSenhaBackupConf->setEnabled(Ativa);
    lblGeralForcaSenha->setText(Ativa ? ForcaSenha(edtGeralSenhaBackup->text()) : QString());
    // No empty row between the fields and the note below them.
    lblGeralForcaSenha->setVisible(!lblGeralForcaSenha->text().isEmpty());
}

void TSecaoCriptografia::Preencher(const TRowSet &AConfig, bool ASenhaIlegivel)
{
    FAtivaCarregada = AConfig.AsFlag(u"CRIPTOGRAFAR_BACKUP"_s);
    // An unreadable password is remembered as empty. Validar refuses an empty password, so
    // whatever is typed in its place differs from this and needs the confirmation.
    FSenhaCarregada = ASenhaIlegivel ? QString() : AConfig.AsString(u"SENHA_BACKUP"_s);
    chkGeralCriptografar->setChecked(FAtivaCarregada);
    edtGeralSenhaBackup->setText(FSenhaCarregada);
    edtGeralSenhaBackupConf->setText(FSenhaCarregada);
    lblGeralSenhaBackupIlegivel->setVisible(ASenhaIlegivel);
    AtualizarEstado();
}

// Does not compare the two fields or reject an empty password, so Validar must have returned true
// first.
void TSecaoCriptografia::Gravar(TRowSet &AConfig) const
{
    GravarSeDiferente(AConfig, u"CRIPTOGRAFAR_BACKUP"_s, chkGeralCriptografar->isChecked() ? u"S"_s : u"N"_s);
    // The password is kept exactly as typed: a space is part of it. Turned
    // off, the stored one stays for the day encryption is turned on again.
    if (chkGeralCriptografar->isChecked())
        GravarSeDiferente(AConfig, u"SENHA_BACKUP"_s, edtGeralSenhaBackup->text());
}

// Each false return sets both the message and the widget to focus, so neither pointer may be null;
// on true they are left untouched.
bool TSecaoCriptografia::Validar(QString *AMensagem, QWidget **AFoco)
{
    if (!chkGeralCriptografar->isChecked())
        return true;
    const QString Senha = edtGeralSenhaBackup->text();
    if (Senha.isEmpty()) {
        *AMensagem = u"Informe a senha dos backups criptografados."_s;
        *AFoco = edtGeralSenhaBackup;
        return false;
    }
    if (Senha != edtGeralSenhaBackupConf->text()) {
        *AMensagem = u"A confirmação não confere com a senha dos backups. Digite a mesma senha nos dois campos."_s;
        *AFoco = edtGeralSenhaBackupConf;
        return false;
    }
    // Both parts must match: turning encryption on with the password already stored still asks,
    // since the loaded switch was off.
    if (FAtivaCarregada && Senha == FSenhaCarregada)
        return true;
    if (!TCaixaMensagem::Mostrar(TCaixaMensagem::TTipo::Aviso,
                                 u"Sem esta senha os backups não podem ser restaurados. Guarde-a fora deste computador."_s,
                                 TCaixaMensagem::TBotoes::SimNao)) {
        *AMensagem = u"As configurações não foram salvas: confirme o aviso sobre a senha dos backups ou desative a "
                     "criptografia."_s;
        *AFoco = edtGeralSenhaBackup;
        return false;
    }
    // Confirmed once for this password during this opening.
    FAtivaCarregada = true;
    // A later call with the same password skips the question, for instance when the save is tried
    // again; a different password asks again.
    FSenhaCarregada = Senha;
    return true;
}
