/*
 * Holds the text field checks that pages share: one caps the typed length by column size, the
 * other stops at the first field whose text would change when stored.
 */
#include "ui/configuracoes/PaginaConfiguracao.h"

#include "store/DmBackup.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

void TPaginaConfiguracao::LimitarCampos(const QList<TCampoTexto> &ACampos, const QString &ATabela)
{
    if (!DmBackup)
        return;
    const QHash<QString, int> Tamanhos = DmBackup->TamanhosColunas(ATabela);
    for (const TCampoTexto &C : ACampos) {
        // A column missing from the hash gives 0, and its field then keeps the limit it had.
        const int Tamanho = Tamanhos.value(C.Coluna);
        if (Tamanho > 0)
            C.Edit->setMaxLength(Tamanho);
    }
}

bool TPaginaConfiguracao::ValidarCampos(const QList<TCampoTexto> &ACampos, QString *AMensagem, QWidget **AFoco)
{
    for (const TCampoTexto &C : ACampos) {
        const QString Texto = C.Edit->text().trimmed();
        // Compares trimmed text, so spaces at the ends never fail a field.
        if (TDmBackup::TextoArmazenavel(Texto) == Texto)
            continue;
        if (AMensagem)
            *AMensagem = u"O campo \"%1\" contém caracteres que não podem ser gravados. Corrija o texto: %2"_s.arg(
                C.Nome, Texto);
        if (AFoco)
            *AFoco = C.Edit;
        return false;
    }
    return true;
}
