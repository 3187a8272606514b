# Set-up and everyday commands. LIB=<dir> installs into (and tests from) a private library.
R ?= R
RSCRIPT ?= Rscript
LIB ?=
ifneq ($(strip $(LIB)),)
  INSTALL_LIB := -l $(LIB)
  export R_LIBS := $(LIB):$(R_LIBS)
endif

.PHONY: deps install demo test check bench document warnings sanitize valgrind

deps:
	@$(RSCRIPT) tools/deps.R

install: deps
	@if [ -n "$(LIB)" ]; then mkdir -p "$(LIB)"; fi
	@# R's build does not track headers: objects older than the shared header are rebuilt.
	@find src -name '*.o' ! -newer src/dosewright.h -delete
	$(R) CMD INSTALL --no-multiarch $(INSTALL_LIB) . > .install.log 2>&1 || (cat .install.log; exit 1)

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

document:
	$(RSCRIPT) -e 'Rcpp::compileAttributes("."); roxygen2::roxygenise(".")'
	rm -f src/*.o src/*.so

check: deps
	rm -rf Dosewright.Rcheck Dosewright_*.tar.gz
	$(R) CMD build .
	_R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual Dosewright_*.tar.gz

bench: install
	$(RSCRIPT) bench/bench.R

# Compile every source with -Wall -Wextra (the R and Rcpp headers as system headers).
warnings:
	@RINC=$$($(RSCRIPT) -e 'cat(R.home("include"))'); RCPP=$$($(RSCRIPT) -e 'cat(system.file("include", package = "Rcpp"))'); \
	for f in $(filter-out src/RcppExports.cpp,$(wildcard src/*.cpp)); do $(CXX) -std=gnu++17 -Wall -Wextra -fpic -O2 -isystem "$$RINC" -isystem "$$RCPP" -c $$f -o /dev/null || exit 1; done; echo "no warnings"

# The whole test suite on a copy built with AddressSanitizer and UndefinedBehaviorSanitizer; ends
# with the number of sanitizer reports (0, or the target fails).
sanitize: deps
	@R="$(R)" RSCRIPT="$(RSCRIPT)" tools/sanitize.sh

# A sample of every design under valgrind memcheck (installs valgrind if it is missing).
valgrind: install
	@R="$(R)" tools/valgrind.sh
