#include "ui/configuracoes/PaginaDocsFiscais.h"

TPaginaDocsFiscais::TPaginaDocsFiscais(QWidget *AParent) : QWidget(AParent) {}
TPaginaDocsFiscais::~TPaginaDocsFiscais() = default;
void TPaginaDocsFiscais::PreencherDocsFiscais() {}
void TPaginaDocsFiscais::GravarDocsFiscais() {}
