# Install what building, testing and checking the package needs, if it is missing (Debian's
# r-cran-* packages when apt is usable as root, else the configured CRAN repository): Rcpp,
# future.apply and progressr (scenario runs), testthat, and future, knitr and rmarkdown (tests
# and vignettes).
need <- c("Rcpp", "future.apply", "progressr", "testthat", "future", "knitr", "rmarkdown")
have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
missing <- need[!have]
if (length(missing)) {
  apt_ok <- nzchar(Sys.which("apt-get")) && identical(unname(Sys.info()[["effective_user"]]), "root")
  if (apt_ok) {
    debs <- paste0("r-cran-", tolower(missing))
    system2("apt-get", c("update", "-qq"), stdout = FALSE, stderr = FALSE)
    system2("apt-get", c("install", "-y", "-qq", debs),
            env = "DEBIAN_FRONTEND=noninteractive", stdout = FALSE, stderr = FALSE)
  }
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
      stop("No package repository is configured; install ", paste(still, collapse = ", "),
           " by hand.")
    }
    lib <- .libPaths()[1]
    install.packages(still, lib = lib, quiet = TRUE)
  }
  for (p in missing) {
    if (!requireNamespace(p, quietly = TRUE)) stop("Could not install the R package ", p, ".")
  }
}

# R CMD check --as-cran (make check) checks the size of the built vignettes with qpdf, and warns
# without it: Debian's qpdf when apt is usable as root.
if (!nzchar(Sys.which("qpdf"))) {
  if (nzchar(Sys.which("apt-get")) &&
      identical(unname(Sys.info()[["effective_user"]]), "root")) {
    system2("apt-get", c("update", "-qq"), stdout = FALSE, stderr = FALSE)
    system2("apt-get", c("install", "-y", "-qq", "qpdf"), env = "DEBIAN_FRONTEND=noninteractive",
            stdout = FALSE, stderr = FALSE)
  }
  if (!nzchar(Sys.which("qpdf"))) {
    message("qpdf is not installed: R CMD check --as-cran will warn that it needs it.")
  }
}
