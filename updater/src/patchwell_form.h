// Internal header: the form of the updater's window. It creates every
// widget, layout and spacer on the window it is given; the Qt parents own
// them. GUI thread only.
#pragma once

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

// Gathers raw pointers to the window's widgets, layouts and spacer. Each starts null, so none may
// be used before setupUi has run. The class has no destructor and deletes nothing: a copy points
// at the same widgets, and once the window is destroyed the pointers that led into it dangle.
class PatchwellClass {
public:
    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QWidget* Bar = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    // A spacer item is no QObject and has no parent: the layout it is added to deletes it, so it
    // must not be deleted by hand as well.
    QSpacerItem* horizontalSpacer_bar = nullptr;
    QPushButton* minButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_title = nullptr;
    // This class keeps no QStackedWidget for the pages; they are plain widgets, and showing one
    // does not by itself hide another.
    QWidget* LoadingPage = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_1 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* widget_3 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label = nullptr;
    QWidget* FirstPage = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* widget_7 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* label_name = nullptr;
    QWidget* widget_4 = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* label_version = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QPushButton* btn_checkupdate = nullptr;
    QWidget* LogPage = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QTextBrowser* textBrowser = nullptr;
    QWidget* widget_5 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QPushButton* btn_StartUpdate = nullptr;
    QWidget* UpdatePage = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QWidget* widget_8 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QLabel* label_3 = nullptr;
    QWidget* widget_6 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnSkip = nullptr;
    QPushButton* btnConfirm = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};
